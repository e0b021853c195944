// MIDI events on their way from the host's event list to the engine, each at its time.
//
// A host sends a block's events before the block, each with its offset into it. The note
// an event names is the target for the audio sung at that moment, and that audio reaches
// the shifters one latency later, so an event is due at the block's start plus its offset
// plus the latency, counted on the engine's running sample counter. The host's thread
// pushes into a fixed ring (one producer); the audio thread moves what arrived into its
// schedule at the start of each block and applies each event when its sample comes (one
// consumer). Fixed sizes, no allocation, no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace qv {

struct MidiMessage {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

class MidiQueue {
public:
    // Four full event lists of the largest size a call takes.
    static constexpr int kCapacity = 4096;

    // [host's event thread] One message, deltaFrames into the next block. False, and the
    // message dropped, when the ring is full.
    bool push(int deltaFrames, MidiMessage message) noexcept;

    // [audio] At the start of a block beginning at sample blockStart: everything pushed so
    // far becomes due at blockStart + its offset + delaySamples.
    void schedule(std::int64_t blockStart, int delaySamples) noexcept;

    // [audio] The time of the next scheduled message, or INT64_MAX when there is none.
    std::int64_t nextDue() const noexcept {
        return count_ > 0 ? scheduled_[static_cast<std::size_t>(first_)].time : INT64_MAX;
    }

    // [audio] Applies, in order, every scheduled message due at or before now.
    template <class Apply>
    void applyDue(std::int64_t now, Apply&& apply) noexcept {
        while (count_ > 0 && scheduled_[static_cast<std::size_t>(first_)].time <= now) {
            apply(scheduled_[static_cast<std::size_t>(first_)].message);
            first_ = (first_ + 1) % kCapacity;
            --count_;
        }
    }

    // [audio thread kept out] Forgets what is scheduled and whatever was pushed so far.
    void clear() noexcept;

private:
    struct Pushed {
        int delta;
        MidiMessage message;
    };
    struct Scheduled {
        std::int64_t time;
        MidiMessage message;
    };

    std::array<Pushed, kCapacity> ring_{};
    std::atomic<unsigned> written_{0};  // producer's count
    std::atomic<unsigned> read_{0};     // consumer's count

    // The audio thread's schedule, oldest first: a circular list sorted by time.
    std::array<Scheduled, kCapacity> scheduled_{};
    int first_ = 0;
    int count_ = 0;
};

}  // namespace qv
