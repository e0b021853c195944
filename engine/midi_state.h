// Notes held on a MIDI keyboard, as the target logic and the harmony layers read them.
//
// The lead follows the key pressed last while it is held, else the highest key still
// down; the two lowest other keys become the chord notes the harmonies sing. Releasing
// every key keeps the last lead note, so the voice does not fall back to scale lock at
// the end of a phrase. The audio thread applies the host's events at their time (see
// MidiQueue) and reads these fields per sample; the editor reads them on its own thread,
// so each is a single relaxed atomic, seen whole.
#pragma once

#include <cstdint>

#include "engine/midi_queue.h"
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

    // [audio] Event operations; note 0..127 (masked), bend is the 14-bit value 0..16383.
    void noteOn(int note) noexcept;
    void noteOff(int note) noexcept;
    void setPitchBend(int bend14) noexcept;

    // [any] No notes held, no chord, no bend; the lead and last pressed notes stay. This is
    // what the all-notes-off controllers do.
    void clearHeld() noexcept {
        heldLow = 0;
        heldHigh = 0;
        heldCount = 0;
        chordNote2 = -1;
        chordNote3 = -1;
        pitchBendSemitones = 0.f;
    }
    void allNotesOff() noexcept { clearHeld(); }

    bool isHeld(int note) const noexcept;

    // [audio] One channel message: note on and off (velocity 0 is off), pitch bend, and the
    // all-sound-off and all-notes-off controllers; channels are not told apart and every
    // other message is ignored.
    void apply(MidiMessage message) noexcept;

private:
    void recomputeChord() noexcept;
};

}  // namespace qv
