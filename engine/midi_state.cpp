/*
 * Turns MIDI channel messages into a bitmap of held keys and derives the lead and chord notes from
 * it. apply decodes a message and passes it to the matching operation. noteOn and noteOff edit the
 * bitmap first, then recomputeChord rebuilds the chord from it, so a repeated note-off changes
 * nothing.
 */
#include "engine/midi_state.h"

namespace qv {
namespace {

constexpr int kMaxListedNotes = 16;

}  // namespace

bool MidiState::isHeld(int note) const noexcept {
    if (note < 0 || note > 127)
        return false;
    const std::uint64_t word = note < 64 ? heldLow.load() : heldHigh.load();
    // The low six bits pick the bit within either word: note 69 is bit 5 of heldHigh.
    return ((word >> (note & 63)) & 1u) != 0;
}

void MidiState::noteOn(int note) noexcept {
    note &= 0x7F;
    const std::uint64_t bit = std::uint64_t{1} << (note & 63);
    if (note < 64) {
        heldLow = heldLow.load() | bit;
    } else {
        heldHigh = heldHigh.load() | bit;
    }
    // Stored before the recompute, which reads it to choose the lead.
    lastPressedNote = note;
    recomputeChord();
}

void MidiState::noteOff(int note) noexcept {
    note &= 0x7F;
    const std::uint64_t bit = std::uint64_t{1} << (note & 63);
    if (note < 64) {
        heldLow = heldLow.load() & ~bit;
    } else {
        heldHigh = heldHigh.load() & ~bit;
    }
    recomputeChord();
}

void MidiState::setPitchBend(int bend14) noexcept {
    // Centre 8192 gives 0, 0 gives -2 and 16383 just under +2 semitones.
    pitchBendSemitones = static_cast<float>((bend14 & 0x3FFF) - 8192) / 8192.f * 2.f;
}

void MidiState::recomputeChord() noexcept {
    int listed[kMaxListedNotes];
    int count = 0;
    // The scan ascends and stops at 16 notes, so heldCount never exceeds 16.
    for (int note = 0; note < 128 && count < kMaxListedNotes; ++note) {
        if (isHeld(note))
            listed[count++] = note;
    }
    heldCount = count;
    if (count == 0) {
        chordNote2 = -1;
        chordNote3 = -1;
        return;
    }
    const int last = lastPressedNote;
    // With 60, 64 and 67 held and 64 pressed last, the lead is 64 over 60 and 67; releasing 64
    // makes it 67 over 60 alone.
    const int lead = isHeld(last) ? last : listed[count - 1];
    leadMidiNote = lead;
    int second = -1;
    int third = -1;
    for (int i = 0; i < count; ++i) {
        if (listed[i] == lead)
            continue;
        if (second < 0) {
            second = listed[i];
        } else {
            third = listed[i];
            break;
        }
    }
    chordNote2 = second;
    chordNote3 = third;
}

void MidiState::apply(MidiMessage m) noexcept {
    const int data1 = m.data1 & 0x7F;
    const int data2 = m.data2 & 0x7F;
    switch (m.status & 0xF0) {
        case 0x90:
            if (data2 > 0) {
                noteOn(data1);
            } else {
                noteOff(data1);
            }
            break;
        case 0x80:
            noteOff(data1);
            break;
        case 0xE0:
            // data2 carries the high seven bits: 64 and 0 give 8192, no bend.
            setPitchBend(data2 * 128 + data1);
            break;
        case 0xB0:
            if (data1 == 120 || data1 == 123)
                allNotesOff();
            break;
        default:
            break;
    }
}

}  // namespace qv
