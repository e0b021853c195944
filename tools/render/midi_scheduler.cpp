// vst::Events declares room for two pointers only; the plug-in reads as many as
// numEvents says, so the block lives in storage sized for the head plus one pointer per
// event of the whole file, allocated once. Each block then only rewrites the head and
// the pointers, with no allocation in the render loop.
#include "tools/render/midi_scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

namespace qv::render {
namespace {

// Far past any input yet exactly representable as a double, so that a file with absurd
// delta times still yields a position and simply gets dropped.
constexpr double kMaxPosition = 1e18;

vst::Event** pointerSlots(std::byte* storage) {
    return reinterpret_cast<vst::Event**>(storage + offsetof(vst::Events, events));
}

}  // namespace

std::int64_t samplePositionOf(double timeSeconds, int sampleRateHz) {
    const double position = std::min(std::round(timeSeconds * sampleRateHz), kMaxPosition);
    return static_cast<std::int64_t>(std::max(position, 0.0));
}

MidiScheduler::MidiScheduler(const std::vector<MidiFileEvent>& events, int sampleRateHz,
                             std::int64_t endSample) {
    for (const MidiFileEvent& event : events) {
        const std::int64_t position = samplePositionOf(event.timeSeconds, sampleRateHz);
        if (position >= endSample) {
            continue;
        }
        vst::MidiEvent midi{};
        midi.type = vst::kEventTypeMidi;
        midi.byteSize = static_cast<std::int32_t>(sizeof(vst::MidiEvent));
        midi.midiData[0] = event.status;
        midi.midiData[1] = event.data1;
        midi.midiData[2] = event.data2;
        positions_.push_back(position);
        midi_.push_back(midi);
    }
    const std::size_t slots = std::max<std::size_t>(midi_.size(), 2);
    const std::size_t bytes = offsetof(vst::Events, events) + slots * sizeof(vst::Event*);
    // operator new[] storage is aligned for any fundamental type, so for the head too.
    eventsStorage_ = std::make_unique<std::byte[]>(bytes);
    new (eventsStorage_.get()) vst::Events{};
}

vst::Events* MidiScheduler::eventsForBlock(std::int64_t startSample, int frames) {
    const std::int64_t end = startSample + frames;
    vst::Event** slots = pointerSlots(eventsStorage_.get());
    std::int32_t count = 0;
    while (next_ < positions_.size() && positions_[next_] < end) {
        vst::MidiEvent& midi = midi_[next_];
        midi.deltaFrames = static_cast<std::int32_t>(std::max<std::int64_t>(
            positions_[next_] - startSample, 0));  // only an out-of-order caller lands < 0
        slots[count++] = reinterpret_cast<vst::Event*>(&midi);
        ++next_;
    }
    if (count == 0) {
        return nullptr;
    }
    auto* head = std::launder(reinterpret_cast<vst::Events*>(eventsStorage_.get()));
    head->numEvents = count;
    head->reserved = 0;
    return head;
}

}  // namespace qv::render
