// Target note and correction.
//
// Targets come from MIDI keys, from a pitch class clicked on the wheel, or from the key
// and scale. Under hard tuning the scale lock keeps its previous target until the sung
// pitch is clearly nearer to another note (hysteresis), so a note sung between two
// allowed notes does not flutter; the margin shrinks when the detected pitch jitters,
// since a shaky pitch makes every margin look crossed. The correction follows the raw
// correction with a one-pole whose time is the retune time, and the lead's ratio is
// 2^(shift / 12) by the fast power of two: every sample under hard tuning or MIDI, else
// a target refreshed every 16 samples and glided to, which is cheaper and inaudible.
#include "engine/target_correction.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/fast_math.h"

namespace qv {
namespace {

// How near to an octave a jump of the sung pitch must be to count as a slip.
constexpr float kOctaveSlipSemitones = 1.5f;

// Without a pitch the correction decays per sample: slowly while a hard-tuned or MIDI note
// is held, faster once its hold has run out.
constexpr float kHeldDecay = 0.99993f;
constexpr float kUnheldDecay = 0.9998f;

// The natural correction's centre: a one-pole of about 1.6 Hz lets 96 % of a 5.5 Hz
// vibrato's depth around it. A pitch further than kMoveSemitones from it (beyond any
// vibrato a singer means) starts a note change, which the centre chases in kChaseSeconds
// until it has stayed within kNearSemitones of the pitch for kSettleSeconds: a vibrato
// keeps the chase that near, a glide does not. While the centre chases, the note keeps the
// correction it had, so a glide passes as sung. The correction moves to a new note's
// offset no faster than kOffsetSeconds, which keeps the end of a glide from stepping.
constexpr double kCentreSeconds = 0.1;
constexpr double kChaseSeconds = 0.01;
constexpr double kOffsetSeconds = 0.012;
constexpr double kSettleSeconds = 0.015;
constexpr float kMoveSemitones = 0.6f;
constexpr float kNearSemitones = 0.2f;
// How much nearer the centre must be to another note to leave the one it is pulled to.
constexpr float kCentreHysteresis = 0.1f;

int mod12(int n) noexcept {
    return ((n % 12) + 12) % 12;
}

int roundHalfAway(float x) noexcept {
    const float r = std::round(x);
    if (!(std::fabs(r) < 1e6f))
        return 0;  // non-finite or absurd pitches become C-1
    return static_cast<int>(r);
}

}  // namespace

float quantiseToScale(float x, int key, int scale, std::uint16_t excludeMask) noexcept {
    const unsigned mask = excludeMask & 0xFFFu;
    const int nearest = roundHalfAway(x);
    if (scale < 1 && mask == 0)
        return static_cast<float>(nearest);
    // This runs every sample, also for the centre and the layers. The allowed pitch
    // classes as bits (the scale's degrees turned to the key); of the notes within six
    // semitones of the nearest, only the nearest itself and the nearest allowed one on
    // either side of it can be nearest to x, each found by one bit search. Ties go to the
    // lower note.
    const unsigned degrees = kScaleMasks[std::clamp(scale, 0, kNumScales - 1)];
    const int k = mod12(key);
    const unsigned inKey = ((degrees << k) | (degrees >> (12 - k))) & 0xFFFu;
    const int c = mod12(nearest);
    // Excluding every allowed note works as excluding none.
    for (const unsigned allowed : {inKey & ~mask, inKey}) {
        if (allowed == 0)
            continue;
        // Three octaves of classes; the nearest note sits at bit c + 12.
        const std::uint64_t classes = static_cast<std::uint64_t>(allowed) |
                                      (static_cast<std::uint64_t>(allowed) << 12) |
                                      (static_cast<std::uint64_t>(allowed) << 24);
        const int at = c + 12;
        int candidates[3];
        int count = 0;
        const std::uint64_t below = classes & ((std::uint64_t{1} << at) - 1u);
        if (below != 0) {
            const int down = at - (63 - std::countl_zero(below));
            if (down <= 6)
                candidates[count++] = nearest - down;
        }
        if (((classes >> at) & 1u) != 0)
            candidates[count++] = nearest;
        const std::uint64_t above = classes >> (at + 1);
        if (above != 0) {
            const int up = 1 + std::countr_zero(above);
            if (up <= 6)
                candidates[count++] = nearest + up;
        }
        if (count == 0)
            continue;
        int best = candidates[0];
        float bestDistance = std::fabs(x - static_cast<float>(best));
        for (int i = 1; i < count; ++i) {
            const float distance = std::fabs(x - static_cast<float>(candidates[i]));
            if (distance < bestDistance) {
                best = candidates[i];
                bestDistance = distance;
            }
        }
        return static_cast<float>(best);
    }
    return static_cast<float>(nearest);
}

float quantiseToClass(float x, int pitchClass) noexcept {
    const int nearest = roundHalfAway(x);
    const int c = mod12(pitchClass);
    int best = nearest;
    float bestDistance = -1.f;
    for (int n = nearest - 6; n <= nearest + 6; ++n) {
        if (mod12(n) != c)
            continue;
        const float distance = std::fabs(x - static_cast<float>(n));
        if (bestDistance < 0.f || distance < bestDistance) {
            best = n;
            bestDistance = distance;
        }
    }
    return static_cast<float>(best);
}

float retuneTimeSeconds(float hardTune, float strength) noexcept {
    const float a = 0.0012f + 0.075f * (1.f - strength) * (1.f - strength);
    const float b = 0.0001f + 0.0018f * (1.f - hardTune) * (1.f - hardTune);
    return (1.f - hardTune) * a + hardTune * std::min(a, b);
}

CorrectionBlock deriveCorrectionBlock(float hardTune, float snap, bool midiNoteActive,
                                      float sampleRateHz, float human, int style) noexcept {
    CorrectionBlock b{};
    b.hardTune = std::clamp(hardTune, 0.f, 1.f);
    b.midiNoteActive = midiNoteActive;
    b.strength = std::clamp(std::max(std::pow(b.hardTune, 0.35f), snap), 0.f, 1.f);
    if (midiNoteActive && b.strength < 0.94f)
        b.strength = 0.94f;
    const double rate = sampleRateHz;
    b.retuneCoeff = static_cast<float>(
        1.0 - std::exp(-1.0 / (rate * retuneTimeSeconds(b.hardTune, b.strength))));
    b.knobCoeff = static_cast<float>(1.0 - std::exp(-1.0 / (rate * 0.005)));
    b.limitSemitones = midiNoteActive ? 36.f : 24.f;
    if (style == kCorrectionNatural && !midiNoteActive) {
        // Human 0 is the classic correction; a third of the way up already lets about nine
        // tenths of the vibrato through. Hard tuning takes the share back: at 1 the steps
        // are as flat and instant as ever.
        const float keep = 1.f - std::clamp(human, 0.f, 1.f);
        const float keep3 = keep * keep * keep;
        b.passAmount = (1.f - keep3 * keep3) * (1.f - b.hardTune);
        // Snap from 0.8 up puts the centre on the note; below, the note keeps part of its
        // detune, as the classic correction does at any strength.
        b.centreStrength = std::clamp(b.strength / 0.8f, 0.f, 1.f);
        auto coeff = [rate](double seconds) {
            return static_cast<float>(1.0 - std::exp(-1.0 / (rate * seconds)));
        };
        b.centreCoeff = coeff(kCentreSeconds);
        b.chaseCoeff = coeff(kChaseSeconds);
        b.offsetCoeff = coeff(std::max(
            static_cast<double>(retuneTimeSeconds(b.hardTune, b.strength)), kOffsetSeconds));
        b.settleSamples = static_cast<int>(kSettleSeconds * rate);
    }
    return b;
}

void Correction::selectTarget(const CorrectionBlock& block, const TargetInputs& in) noexcept {
    const float h = block.hardTune;
    const float s = block.strength;
    if (in.valid && in.pitch > 20.f) {
        const float p = in.pitch;
        float target;
        float sung = p;
        if (!block.midiNoteActive)
            sungReference = 0.f;
        if (block.midiNoteActive) {
            target = in.leadMidiNote + in.pitchBendSemitones;
            heldTarget = target;
            sung = sungInItsOctave(p, in.octaveHoldSamples);
        } else if (in.targetMode == 1) {
            target = quantiseToClass(p, in.clickNote);
            heldTarget = target;
        } else {
            const float lock = quantiseToScale(p, in.key, in.scale, in.excludeMask);
            if (h >= 0.2f) {
                const float held = heldTarget;
                bool keep = false;
                if (held >= 12.f && std::fabs(lock - held) > 0.1f) {
                    const float j = std::clamp((in.pitchJitter - 0.05f) / 0.1f, 0.f, 1.f);
                    const float margin = (1.f - j) * (0.12f - 0.08f * h);
                    const bool heldExcluded =
                        ((in.excludeMask >> mod12(roundHalfAway(held))) & 1u) != 0;
                    keep = !heldExcluded && std::fabs(p - held) - std::fabs(p - lock) < margin;
                }
                if (keep) {
                    target = held;
                } else {
                    target = lock;
                    heldTarget = lock;
                }
            } else if (s < 0.75f) {
                if (heldTarget < 10.f || std::fabs(p - heldTarget) > 0.52f)
                    heldTarget = lock;
                target = heldTarget;
            } else {
                target = lock;
                heldTarget = lock;
            }
        }
        targetNote = target;
        rawCorrection = s * (target - sung);
        if (block.passAmount > 0.f) {
            // The share that still flattens the pitch aims at the centre's note: the note
            // nearest to each sample would flip with a vibrato across the midpoint and
            // shake the voice in time with it.
            const float a = block.passAmount;
            const float offset = centreCorrection(block, in, p);
            rawCorrection = (1.f - a) * s * (centreTarget - sung) + a * offset;
        }
        holdCounter = in.holdSamples;
        return;
    }
    const bool holding = (h > 0.3f || block.midiNoteActive) && holdCounter >= 1;
    const float decay = holding ? kHeldDecay : kUnheldDecay;
    if (holdCounter > 0)
        --holdCounter;
    rawCorrection *= decay;
    if (h < 0.3f && !block.midiNoteActive)
        heldTarget = 0.f;
    if (holdCounter == 0) {
        sungReference = 0.f;  // a new phrase may start in any octave
        octaveSlipSamples = 0;
        centre = 0.f;  // and on any note
    }
}

namespace {

// The allowed note after `from` in direction dir (+1 up, -1 down), within an octave.
float nextNote(float from, float dir, const TargetInputs& in) noexcept {
    for (int k = 1; k <= 12; ++k) {
        const float n = from + dir * static_cast<float>(k);
        if (quantiseToScale(n, in.key, in.scale, in.excludeMask) == n)
            return n;
    }
    return from + dir;
}

}  // namespace

float Correction::centreCorrection(const CorrectionBlock& block, const TargetInputs& in,
                                   float p) noexcept {
    if (!(centre > 20.f) || !std::isfinite(centre)) {
        centre = p;
        chaseFrom = 0.f;
        centreMoving = true;
        centreNearSamples = 0;
        centreTarget = 0.f;
        centreOffset = 0.f;
    }
    if (!centreMoving && std::fabs(p - centre) > kMoveSemitones) {
        centreMoving = true;
        centreNearSamples = 0;
        chaseFrom = centre;
        chaseOffset = centreOffset;
        chaseNote = 0.f;
    }
    if (centreMoving) {
        centre += block.chaseCoeff * (p - centre);
        centreNearSamples = std::fabs(p - centre) < kNearSemitones ? centreNearSamples + 1 : 0;
        // A glide carries the correction across: from the old note's offset at the start
        // to the offset of the note it heads for, in step with the way it has come, so
        // that the glide takes the time it was sung and lands on the note.
        float offset = centreOffset;
        if (chaseFrom > 20.f && centreTarget > 20.f && in.targetMode != 1) {
            const float dir = p >= chaseFrom ? 1.f : -1.f;
            if (!(chaseNote > 20.f) || (chaseNote - chaseFrom) * dir <= 0.f)
                chaseNote = nextNote(centreTarget, dir, in);
            for (int k = 0; k < 12 && (p - chaseFrom) * dir > (chaseNote - chaseFrom) * dir + 0.5f;
                 ++k) {
                chaseNote = nextNote(chaseNote, dir, in);
            }
            const float span = chaseNote - chaseFrom;
            const float q =
                std::fabs(span) > 0.01f ? std::clamp((p - chaseFrom) / span, 0.f, 1.f) : 0.f;
            offset = (1.f - q) * chaseOffset + q * block.centreStrength * (chaseNote - p);
        }
        if (centreNearSamples >= block.settleSamples) {
            centreMoving = false;
            centreOffset = offset;
            chaseFrom = 0.f;
        } else if (centreTarget > 20.f) {
            return offset;
        }
    } else {
        centre += block.centreCoeff * (p - centre);
    }
    if (!centreMoving || !(centreTarget > 20.f)) {
        const float note = in.targetMode == 1
                               ? quantiseToClass(centre, in.clickNote)
                               : quantiseToScale(centre, in.key, in.scale, in.excludeMask);
        if (!(centreTarget > 20.f) ||
            std::fabs(centre - note) < std::fabs(centre - centreTarget) - kCentreHysteresis ||
            std::fabs(centre - centreTarget) > 1.f) {
            centreTarget = note;
        }
        const float wanted = block.centreStrength * (centreTarget - centre);
        centreOffset += block.offsetCoeff * (wanted - centreOffset);
    }
    return centreOffset;
}

// The output of MIDI live is the MIDI note, and the correction is that note over the sung
// pitch: a detection that slips an octave would move the output by an octave. A detection
// an octave above or below the pitch sung so far is therefore taken for a slip and
// folded back into that octave, until it has lasted octaveHoldSamples; a singer who really
// changes octave is followed after that hold.
float Correction::sungInItsOctave(float p, int octaveHoldSamples) noexcept {
    if (sungReference > 20.f) {
        const float away = p - sungReference;
        const float octaves = std::round(away / 12.f);
        if (std::fabs(octaves) == 1.f && std::fabs(away - 12.f * octaves) < kOctaveSlipSemitones) {
            if (++octaveSlipSamples < octaveHoldSamples)
                return p - 12.f * octaves;
        }
    }
    sungReference = p;
    octaveSlipSamples = 0;
    return p;
}

float Correction::update(const CorrectionBlock& block, float pitchKnobSemitones,
                         bool every16) noexcept {
    if (block.strength > 0.01f) {
        correction += block.retuneCoeff * (rawCorrection - correction);
    } else {
        correction = 0.f;
    }
    if (!std::isfinite(correction))
        correction = 0.f;
    correction = std::clamp(correction, -block.limitSemitones, block.limitSemitones);

    smoothedPitchKnob += block.knobCoeff * (pitchKnobSemitones - smoothedPitchKnob);
    // In float the glide stalls about 1e-4 semitones short of its target, where the fast
    // power of two is least exact (1.3 cents flat just below an octave); arriving
    // exactly makes a knob at +12 give a ratio of exactly 2.
    if (std::fabs(pitchKnobSemitones - smoothedPitchKnob) < 1e-3f) {
        smoothedPitchKnob = pitchKnobSemitones;
    }
    if (!std::isfinite(smoothedPitchKnob))
        smoothedPitchKnob = 0.f;

    const float shift = std::clamp(smoothedPitchKnob + correction, -48.f, 48.f);
    auto ratioOf = [](float semitones) {
        return dsp::pow2Fast(std::clamp(semitones / 12.f, -40.f, 40.f));
    };
    if (block.hardTune > 0.35f || block.midiNoteActive) {
        leadRatio = ratioOf(shift);
    } else {
        if (every16)
            ratioTarget = ratioOf(shift);
        leadRatio += 0.12f * (ratioTarget - leadRatio);
    }
    return shift;
}

void Correction::decayUnheld(std::int64_t samples) noexcept {
    if (samples <= 0)
        return;
    // The smoothed correction follows the raw one within a retune time, which the pause
    // that let the voice path rest lasted many times over: both are decayed alike.
    const float f = static_cast<float>(
        std::pow(static_cast<double>(kUnheldDecay), static_cast<double>(samples)));
    rawCorrection *= f;
    correction *= f;
}

}  // namespace qv
