// MIDI from a file, cut into the plug-in's blocks as a DAW delivers it: before each
// process call, the events that fall inside that block, with their offsets into it.
//
// Positions are samples of the input timeline: the sample fed to the plug-in at the same
// moment as the event is due, as a DAW plays audio and MIDI from one timeline. Latency
// compensation then shifts the output; it does not move the MIDI relative to the input.
//
// Threads: one thread. The constructor allocates; eventsForBlock does not.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/render/midi_file.h"
#include "vst2/vst2.h"

namespace qv::render {

// Rounded to the nearest sample. timeSeconds >= 0, sampleRateHz > 0.
std::int64_t samplePositionOf(double timeSeconds, int sampleRateHz);

class MidiScheduler {
public:
    // events in time order (as MidiFile holds them). Those at or after endSample (the
    // input's length) are dropped: they could only change output past the end of the
    // render. endSample >= 0.
    MidiScheduler(const std::vector<MidiFileEvent>& events, int sampleRateHz,
                  std::int64_t endSample);
    MidiScheduler(const MidiScheduler&) = delete;
    MidiScheduler& operator=(const MidiScheduler&) = delete;

    // The events with startSample <= position < startSample + frames, in time order, as a
    // block for opcode 25, or null if there are none. Blocks must be asked for in order,
    // each starting where the last one ended (the first at 0). The block stays valid
    // until the next call.
    vst::Events* eventsForBlock(std::int64_t startSample, int frames);

    std::size_t size() const { return positions_.size(); }

private:
    std::vector<std::int64_t> positions_;
    std::vector<vst::MidiEvent> midi_;  // one per position
    std::unique_ptr<std::byte[]> eventsStorage_;
    std::size_t next_ = 0;
};

}  // namespace qv::render
