// Notes held on a MIDI keyboard, as the target logic and the harmony layers read them.
//
// The dispatcher's thread writes these fields while the audio thread reads them per
// sample; each is a single relaxed atomic, so a value is seen whole, at worst one
// event late.
#pragma once

#include <cstdint>

#include "engine/relaxed.h"

namespace qv {

struct MidiState {
    Relaxed<std::uint64_t> heldLow;   // bit n: note n held, notes 0..63
    Relaxed<std::uint64_t> heldHigh;  // bit n: note 64 + n held
    Relaxed<int> lastPressedNote{0};
    Relaxed<int> leadMidiNote{0};
    Relaxed<int> chordNote2{-1};
    Relaxed<int> chordNote3{-1};
    Relaxed<int> heldCount{0};
    Relaxed<float> pitchBendSemitones{0.f};

    // [any] No notes held, no chord, no bend; the lead and last pressed notes stay.
    void clearHeld() noexcept {
        heldLow = 0;
        heldHigh = 0;
        heldCount = 0;
        chordNote2 = -1;
        chordNote3 = -1;
        pitchBendSemitones = 0.f;
    }
};

}  // namespace qv
