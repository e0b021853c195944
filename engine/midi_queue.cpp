#include "engine/midi_queue.h"

#include <algorithm>

namespace qv {

bool MidiQueue::push(int deltaFrames, MidiMessage message) noexcept {
    const unsigned w = written_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= static_cast<unsigned>(kCapacity))
        return false;
    ring_[w % kCapacity] = {std::max(deltaFrames, 0), message};
    written_.store(w + 1, std::memory_order_release);
    return true;
}

void MidiQueue::schedule(std::int64_t blockStart, int delaySamples) noexcept {
    const unsigned w = written_.load(std::memory_order_acquire);
    unsigned r = read_.load(std::memory_order_relaxed);
    for (; r != w; ++r) {
        const Pushed& p = ring_[r % kCapacity];
        if (count_ == kCapacity)
            continue;  // a schedule this full is a host flooding us: the rest is dropped
        const std::int64_t time = blockStart + p.delta + delaySamples;
        // Hosts send a list in time order; one that does not is put in order here, within
        // the last 64 entries so that the work stays bounded.
        int at = count_;
        while (at > 0 && count_ - at < 64 &&
               scheduled_[static_cast<std::size_t>((first_ + at - 1) % kCapacity)].time > time) {
            scheduled_[static_cast<std::size_t>((first_ + at) % kCapacity)] =
                scheduled_[static_cast<std::size_t>((first_ + at - 1) % kCapacity)];
            --at;
        }
        scheduled_[static_cast<std::size_t>((first_ + at) % kCapacity)] = {time, p.message};
        ++count_;
    }
    read_.store(r, std::memory_order_release);
}

void MidiQueue::clear() noexcept {
    read_.store(written_.load(std::memory_order_acquire), std::memory_order_release);
    first_ = 0;
    count_ = 0;
}

}  // namespace qv
