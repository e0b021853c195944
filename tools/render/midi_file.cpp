// The file is read through a cursor that checks every byte against the end of its chunk
// before reading it, and every loop consumes at least one byte, so a malformed file can
// only end in a RenderError: never a read out of bounds, never an endless loop.
//
// Ticks become seconds in a second pass, after all tracks are read: in format 1 the tempo
// map lives in track 0 but applies to every track, and a tempo event anywhere is honored
// the same way. Times come from the tick position through the piecewise-constant tempo,
// not by summing per-event durations, so rounding cannot drift over a long file.
// An SMPTE division counts ticks in fixed fractions of a second and ignores tempo.
//
// Running status survives meta and sysex events although the standard says they cancel
// it: files that rely on it exist, and a data byte where a status is due can mean nothing
// else.
#include "tools/render/midi_file.h"

#include <algorithm>
#include <cstdio>

#include "tools/render/byte_files.h"
#include "tools/render/render_error.h"

namespace qv::render {
namespace {

// A variable-length number has at most four bytes (28 bits).
constexpr int kMaxVlqBytes = 4;

constexpr std::uint8_t kMetaEvent = 0xFF;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
constexpr std::uint8_t kMetaSetTempo = 0x51;
constexpr std::uint8_t kSysexStart = 0xF0;
constexpr std::uint8_t kSysexEscape = 0xF7;

std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

class Cursor {
public:
    Cursor(const std::uint8_t* base, std::size_t begin, std::size_t end)
        : base_(base), pos_(begin), end_(end) {}

    std::size_t offset() const { return pos_; }
    std::size_t left() const { return end_ - pos_; }
    bool atEnd() const { return pos_ == end_; }

    std::uint8_t byte(const char* what) {
        need(1, what);
        return base_[pos_++];
    }
    std::uint32_t bigEndian(int count, const char* what) {
        need(static_cast<std::size_t>(count), what);
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value = (value << 8) | base_[pos_++];
        }
        return value;
    }
    std::uint32_t vlq(const char* what) {
        const std::size_t start = pos_;
        std::uint32_t value = 0;
        for (int i = 0; i < kMaxVlqBytes; ++i) {
            const std::uint8_t b = byte(what);
            value = (value << 7) | (b & 0x7Fu);
            if ((b & 0x80u) == 0) {
                return value;
            }
        }
        throw RenderError(std::string("bad variable-length number in ") + what + " at byte " +
                          std::to_string(start));
    }
    void skip(std::size_t count, const char* what) {
        need(count, what);
        pos_ += count;
    }

private:
    void need(std::size_t count, const char* what) const {
        if (count > left()) {
            throw RenderError(std::string("truncated ") + what + " at byte " +
                              std::to_string(pos_));
        }
    }

    const std::uint8_t* base_;
    std::size_t pos_;
    std::size_t end_;
};

struct TempoChange {
    std::int64_t tick = 0;
    std::uint32_t microsecondsPerQuarter = kDefaultMicrosecondsPerQuarter;
};

bool isKept(std::uint8_t status) {
    const unsigned kind = status & 0xF0u;
    return kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xE0;
}

int dataBytesOf(std::uint8_t status) {
    const unsigned kind = status & 0xF0u;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

void readTrack(Cursor track, int trackNumber, std::vector<MidiFileEvent>& events,
               std::vector<TempoChange>& tempos) {
    const std::string where = "track " + std::to_string(trackNumber);
    std::int64_t tick = 0;
    std::uint8_t running = 0;  // 0: none in force
    while (!track.atEnd()) {
        tick += track.vlq("delta time");
        const std::size_t eventOffset = track.offset();
        std::uint8_t first = track.byte("event");
        if (first == kMetaEvent) {
            const std::uint8_t type = track.byte("meta event");
            const std::uint32_t length = track.vlq("meta event length");
            if (type == kMetaEndOfTrack) {
                return;  // anything after it in the chunk is not part of the track
            }
            if (type == kMetaSetTempo) {
                if (length != 3) {
                    throw RenderError(where + ": tempo event of length " + std::to_string(length) +
                                      " at byte " + std::to_string(eventOffset));
                }
                const std::uint32_t tempo = track.bigEndian(3, "tempo event");
                if (tempo == 0) {
                    throw RenderError(where + ": tempo of 0 at byte " +
                                      std::to_string(eventOffset));
                }
                tempos.push_back({tick, tempo});
            } else {
                track.skip(length, "meta event");
            }
            continue;
        }
        if (first == kSysexStart || first == kSysexEscape) {
            track.skip(track.vlq("sysex length"), "sysex event");
            continue;
        }
        std::uint8_t status = running;
        if (first >= 0x80) {
            if (first >= 0xF0) {
                throw RenderError(where + ": unexpected status byte " + hexByte(first) +
                                  " at byte " + std::to_string(eventOffset));
            }
            status = first;
            running = first;
            first = track.byte("channel event");
        } else if (status == 0) {
            throw RenderError(where + ": data byte " + hexByte(first) +
                              " without a status at byte " + std::to_string(eventOffset));
        }
        std::uint8_t second = 0;
        if (dataBytesOf(status) == 2) {
            second = track.byte("channel event");
        }
        if (first >= 0x80 || second >= 0x80) {
            throw RenderError(where + ": bad data byte in the event at byte " +
                              std::to_string(eventOffset));
        }
        if (isKept(status)) {
            MidiFileEvent event;
            event.tick = tick;
            event.status = status;
            event.data1 = first;
            event.data2 = second;
            events.push_back(event);
        }
    }
}

// Seconds per tick, or 0 for a metrical (PPQ) division, which needs the tempo map.
double smpteSecondsPerTick(std::uint16_t division) {
    if ((division & 0x8000u) == 0) {
        return 0.0;
    }
    const int framesPerSecond = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
    const int ticksPerFrame = division & 0xFF;
    double rate = 0.0;
    switch (framesPerSecond) {
        case 24:
        case 25:
        case 30:
            rate = framesPerSecond;
            break;
        case 29:
            rate = 30000.0 / 1001.0;  // "29.97", drop-frame
            break;
        default:
            throw RenderError("bad SMPTE frame rate " + std::to_string(framesPerSecond) +
                              " (24, 25, 29 or 30)");
    }
    if (ticksPerFrame == 0) {
        throw RenderError("SMPTE division with 0 ticks per frame");
    }
    return 1.0 / (rate * ticksPerFrame);
}

void assignTimes(std::vector<MidiFileEvent>& events, std::vector<TempoChange> tempos,
                 std::uint16_t division) {
    if (const double secondsPerTick = smpteSecondsPerTick(division); secondsPerTick > 0.0) {
        for (MidiFileEvent& event : events) {
            event.timeSeconds = static_cast<double>(event.tick) * secondsPerTick;
        }
        return;
    }
    const double ticksPerQuarter = division;
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    std::size_t next = 0;
    std::int64_t segmentTick = 0;
    double segmentSeconds = 0.0;
    double secondsPerTick = kDefaultMicrosecondsPerQuarter * 1e-6 / ticksPerQuarter;
    for (MidiFileEvent& event : events) {
        // A tempo change at the event's own tick only governs what comes after it.
        while (next < tempos.size() && tempos[next].tick <= event.tick) {
            segmentSeconds += static_cast<double>(tempos[next].tick - segmentTick) * secondsPerTick;
            segmentTick = tempos[next].tick;
            secondsPerTick = tempos[next].microsecondsPerQuarter * 1e-6 / ticksPerQuarter;
            ++next;
        }
        event.timeSeconds =
            segmentSeconds + static_cast<double>(event.tick - segmentTick) * secondsPerTick;
    }
}

}  // namespace

MidiFile parseMidiFile(const std::uint8_t* bytes, std::size_t size) {
    Cursor file(bytes, 0, size);
    if (size < 4 || std::string(bytes, bytes + 4) != "MThd") {
        throw RenderError("not a Standard MIDI File (no MThd header)");
    }
    file.skip(4, "header");
    const std::uint32_t headerLength = file.bigEndian(4, "header");
    if (headerLength < 6) {
        throw RenderError("bad header length " + std::to_string(headerLength));
    }
    if (headerLength > file.left()) {
        throw RenderError("truncated header");
    }
    MidiFile result;
    result.format = static_cast<int>(file.bigEndian(2, "header"));
    result.trackCount = static_cast<int>(file.bigEndian(2, "header"));
    const auto division = static_cast<std::uint16_t>(file.bigEndian(2, "header"));
    file.skip(headerLength - 6, "header");
    if (result.format > 1) {
        throw RenderError("format " + std::to_string(result.format) + " is not supported (0 or 1)");
    }
    if (result.trackCount == 0 || (result.format == 0 && result.trackCount != 1)) {
        throw RenderError("format " + std::to_string(result.format) + " file declares " +
                          std::to_string(result.trackCount) + " tracks");
    }
    if (division == 0) {
        throw RenderError("division of 0 ticks per quarter note");
    }
    smpteSecondsPerTick(division);  // rejects a bad SMPTE division before any track is read

    std::vector<TempoChange> tempos;
    int tracksRead = 0;
    while (tracksRead < result.trackCount) {
        if (file.left() < 8) {
            throw RenderError("truncated: " + std::to_string(tracksRead) + " of " +
                              std::to_string(result.trackCount) + " tracks present");
        }
        const std::size_t chunkOffset = file.offset();
        const std::string type(bytes + chunkOffset, bytes + chunkOffset + 4);
        file.skip(4, "chunk");
        const std::uint32_t length = file.bigEndian(4, "chunk");
        if (length > file.left()) {
            throw RenderError("truncated " + type + " chunk at byte " +
                              std::to_string(chunkOffset) + " (length " + std::to_string(length) +
                              ", " + std::to_string(file.left()) + " bytes left)");
        }
        if (type == "MTrk") {
            ++tracksRead;
            readTrack(Cursor(bytes, file.offset(), file.offset() + length), tracksRead,
                      result.events, tempos);
        }
        file.skip(length, "chunk");
    }
    std::stable_sort(
        result.events.begin(), result.events.end(),
        [](const MidiFileEvent& a, const MidiFileEvent& b) { return a.tick < b.tick; });
    assignTimes(result.events, std::move(tempos), division);
    return result;
}

MidiFile readMidiFile(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readFileBytes(path, "MIDI file");
    try {
        return parseMidiFile(bytes.data(), bytes.size());
    } catch (const RenderError& e) {
        throw RenderError(path + ": " + e.what());
    }
}

}  // namespace qv::render
