// Which note the lead should sound, how far the sung pitch is from it, and how quickly
// the lead is pulled there.
#pragma once

#include <cstdint>

#include "engine/midi_state.h"

namespace qv {

// Degree masks of the scales, bit k = k semitones above the key allowed:
// Chrom, Major, Minor, Dorian, Pent, Blues, and the major pentatonic reached only
// through the scale override.
inline constexpr int kNumScales = 7;
inline constexpr std::uint16_t kScaleMasks[kNumScales] = {4095, 2741, 1453, 1709, 1193, 1257, 661};

// [any] The allowed note nearest to pitch x (MIDI note, float), as an integral float.
// excludeMask bit k removes pitch class k (absolute, 0 = C). Ties go to the lower note.
// Excluding every allowed note falls back to the scale without exclusions.
float quantiseToScale(float x, int key, int scale, std::uint16_t excludeMask) noexcept;
// [any] The note of pitch class c (any integer, reduced mod 12) nearest to x.
float quantiseToClass(float x, int pitchClass) noexcept;

// Seconds the correction takes to settle, from hard tune H and strength S (0..1 each).
float retuneTimeSeconds(float hardTune, float strength) noexcept;

// How the correction treats the pitch within a note: classic pulls every sample of it to
// the note (what every session saved before the choice existed sounds like); natural
// pulls the note's centre there and lets the vibrato and the glides between notes pass,
// as much as Human says.
inline constexpr int kCorrectionClassic = 0;
inline constexpr int kCorrectionNatural = 1;

// Per-block values of the correction.
struct CorrectionBlock {
    float hardTune;  // H, 0..1
    float strength;  // S, 0..1
    bool midiNoteActive;
    float retuneCoeff;     // one-pole coefficient of the retune time
    float knobCoeff;       // one-pole coefficient of 5 ms for the Pitch knob
    float limitSemitones;  // 36 in MIDI live, else 24
    // Natural correction: the share of the correction taken from the note's centre
    // (0 gives the classic correction exactly), how fully the centre is pulled, and the
    // one-pole coefficients of the centre (below the vibrato band, and chasing a note
    // change) and of the note's offset.
    float passAmount = 0.f;
    float centreStrength = 1.f;
    float centreCoeff = 0.f;
    float chaseCoeff = 0.f;
    float offsetCoeff = 0.f;
    int settleSamples = 0;
};

CorrectionBlock deriveCorrectionBlock(float hardTune, float snap, bool midiNoteActive,
                                      float sampleRateHz, float human = 0.f,
                                      int style = kCorrectionClassic) noexcept;

// What the target selection reads each sample.
struct TargetInputs {
    float pitch;  // current pitch, MIDI note
    bool valid;
    int key;    // 0..11
    int scale;  // 0..6
    std::uint16_t excludeMask;
    int targetMode;  // 0 scale lock, 1 click lock, 2 MIDI live
    int clickNote;   // 0..11
    float leadMidiNote;
    float pitchBendSemitones;
    float pitchJitter;
    int holdSamples;        // trunc(0.35 s x rate)
    int octaveHoldSamples;  // how long a detection an octave away is taken for a slip
};

struct Correction {
    float heldTarget = 0.f;   // MIDI note, 0 when none
    float targetNote = 60.f;  // published
    float rawCorrection = 0.f;
    float correction = 0.f;  // semitones, smoothed
    int holdCounter = 0;
    float smoothedPitchKnob = 0.f;
    float ratioTarget = 1.f;
    float leadRatio = 1.f;  // playback ratio of the lead voice
    // MIDI live: the sung pitch the octave of a detection is judged against (0 when none),
    // and how long the detections have been an octave away from it.
    float sungReference = 0.f;
    int octaveSlipSamples = 0;
    // Natural correction: the sung note's centre (0 when none), whether it is chasing a
    // note change and for how long it has been near the pitch since, the note it is
    // pulled to and the correction that pulls it there.
    float centre = 0.f;
    bool centreMoving = false;
    int centreNearSamples = 0;
    float centreTarget = 0.f;
    float centreOffset = 0.f;
    // A chase that started from a settled note: where the centre was, the correction it
    // had, and the note the pitch is heading for.
    float chaseFrom = 0.f;
    float chaseOffset = 0.f;
    float chaseNote = 0.f;

    // [audio] Target selection for one sample.
    void selectTarget(const CorrectionBlock& block, const TargetInputs& in) noexcept;
    // [audio] MIDI live: the sung pitch p with a brief octave slip of the detection undone.
    float sungInItsOctave(float p, int octaveHoldSamples) noexcept;
    // [audio] Natural correction: follows the centre of sung pitch p and returns the
    // correction that puts that centre on its note.
    float centreCorrection(const CorrectionBlock& block, const TargetInputs& in, float p) noexcept;
    // [audio] Smoothing and the lead ratio for one sample; returns the total shift in
    // semitones (Pitch knob plus correction, within +-48).
    float update(const CorrectionBlock& block, float pitchKnobSemitones, bool every16) noexcept;
    // [audio] After samples without a pitch and without running, once the hold has run out:
    // the correction as far decayed as those samples would have taken it.
    void decayUnheld(std::int64_t samples) noexcept;
};

}  // namespace qv
