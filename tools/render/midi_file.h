// A reader for Standard MIDI Files (format 0 or 1), for driving the plug-in's MIDI input
// from a file.
//
// It keeps what the plug-in listens to (note off, note on, controller, pitch bend) and
// gives each event its time in seconds through the file's tempo map. Everything else is
// parsed only to be skipped correctly.
//
// Threads: any, no shared state. Allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::render {

// The tempo a file has until its first Set Tempo event: 120 quarter notes per minute.
inline constexpr std::uint32_t kDefaultMicrosecondsPerQuarter = 500000;

struct MidiFileEvent {
    std::int64_t tick = 0;     // >= 0, from the start of the file
    double timeSeconds = 0.0;  // >= 0, the tick through the tempo map
    std::uint8_t status = 0;   // 0x8n note off, 0x9n note on, 0xBn controller, 0xEn bend
    std::uint8_t data1 = 0;    // 0..127
    std::uint8_t data2 = 0;    // 0..127
};

struct MidiFile {
    int format = 0;      // 0 or 1
    int trackCount = 0;  // >= 1, as the header declares
    // Ordered by tick; equal ticks keep track order, then the order within the track.
    std::vector<MidiFileEvent> events;
};

// Parses a whole file's bytes. Throws RenderError with a one-line reason (where in the
// file, what is wrong) for anything malformed: truncated chunks, lengths past the end,
// variable-length numbers over four bytes, data bytes without a status, format 2.
// Unknown chunk types are skipped. Never reads outside bytes.
MidiFile parseMidiFile(const std::uint8_t* bytes, std::size_t size);

// Reads and parses path; the reason in a RenderError names the file.
MidiFile readMidiFile(const std::string& path);

}  // namespace qv::render
