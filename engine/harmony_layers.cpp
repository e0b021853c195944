// Harmony and doubler layers.
//
// Each layer is a voice of the shared shifter reading the same rings as the lead. It
// follows the lead's total shift plus its own interval: a few cents off for a double
// (with a slow drift, as a real second take wanders), an octave, or a number of scale
// steps from the lead's target in the current key, so harmonies stay in the key. With
// MIDI keys held, the two harmonies sing the chord notes instead. Layers are panned with
// constant power and the sum is normalised by the number sounding. A vocal-activity
// score, from the band energy of the voice and the detector's confidence, gates the
// layers so that they do not ring on between phrases.
#include "engine/harmony_layers.h"

#include <algorithm>
#include <cmath>

#include "dsp/fast_math.h"
#include "engine/grain_shifter.h"

namespace qv {
namespace {

// Degrees are semitones above the key's root, ascending. A scale with fewer than seven notes
// leaves zeros at the end, so loops and wraps must go by size and not by the array's length.
struct DegreeTable {
    int size;
    int degrees[7];
};

// Indexed by scale; 0 (chromatic) has its own rule and any unknown scale uses major.
constexpr DegreeTable kDegreeTables[7] = {
    {7, {0, 2, 4, 5, 7, 9, 11}}, {7, {0, 2, 4, 5, 7, 9, 11}}, {7, {0, 2, 3, 5, 7, 8, 10}},
    {7, {0, 2, 3, 5, 7, 9, 10}}, {5, {0, 3, 5, 7, 10}},       {6, {0, 3, 5, 6, 7, 10}},
    {5, {0, 2, 4, 7, 9}},
};

// Step counts without a case give 0, a unison with the lead, so a layer mode that asks for a new
// step count needs its own case here.
float chromaticInterval(int steps) noexcept {
    switch (steps) {
        case -7:
            return -12.f;
        case -4:
            return -7.f;
        case -3:
            return -5.f;
        case 2:
            return 4.f;
        case 3:
            return 5.f;
        case 4:
            return 7.f;
        case 6:
            return 11.f;
        case 7:
            return 12.f;
        case 8:
            return 14.f;
        default:
            return 0.f;
    }
}

// A seven-step interval expressed in a smaller scale.
int stepsFor(int size, int steps) noexcept {
    // Fewer notes per octave means fewer steps for about the same interval. In {0, 2, 4, 7, 9}
    // four steps up from the root would land on 9; mapped to three they land on 7, a fifth.
    if (size == 5) {
        switch (steps) {
            case 2:
                return 1;
            case 4:
                return 3;
            case 6:
                return 4;
            case 8:
                return 6;
            case -3:
                return -2;
            default:
                return steps;
        }
    }
    // Four steps need no case with six notes: index 4 of {0, 3, 5, 6, 7, 10} is already the fifth,
    // 7.
    if (size == 6) {
        switch (steps) {
            case 2:
                return 1;
            case 6:
                return 5;
            case 8:
                return 7;
            case -3:
                return -2;
            default:
                return steps;
        }
    }
    return steps;
}

}  // namespace

// Finds the scale degree nearest the note, moves by the mapped number of steps and returns the
// distance between the two degrees. Note 64 in key 0, scale 1, two steps: pitch class 4 is degree
// 2, degree 4 is 7, so the result is 3.
float diatonicInterval(float note, int key, int scale, int steps) noexcept {
    if (scale == 0)
        return chromaticInterval(steps);
    const DegreeTable& t = kDegreeTables[(scale >= 1 && scale <= 6) ? scale : 1];
    int r = 0;
    if (note > 24.f && note < 108.f) {
        // The remainder of a negative number is negative in C++; adding 12 and reducing again
        // brings it into 0..11.
        r = ((static_cast<int>(std::round(note)) - key) % 12 + 12) % 12;
    }
    int degree = 0;
    int bestDistance = 99;
    for (int i = 0; i < t.size; ++i) {
        int distance = std::abs(r - t.degrees[i]);
        // Distance runs round the octave: pitch class 11 is 1 away from the root, not 11.
        if (distance > 6)
            distance = 12 - distance;
        // The strict comparison keeps the earlier degree on a tie, so pitch class 1 between 0 and
        // 2 counts as 0.
        if (distance < bestDistance) {
            bestDistance = distance;
            degree = i;
        }
    }
    int v = degree + stepsFor(t.size, steps);
    int octaves = 0;
    // Each wrap past the end of the table is an octave. Degree 6 plus 8 steps is 14 in a
    // seven-note scale, which becomes degree 0 with 24 semitones carried: 24 + 0 - 11 = 13.
    while (v >= t.size) {
        v -= t.size;
        octaves += 12;
    }
    while (v < 0) {
        v += t.size;
        octaves -= 12;
    }
    // Measured from the matched degree and not from the note itself, so a lead between scale notes
    // carries its offset into the harmony.
    return std::clamp(static_cast<float>(octaves + t.degrees[v] - t.degrees[degree]), -24.f, 24.f);
}

void ActivityGate::reset(float sampleRateHz) noexcept {
    const float r = sampleRateHz < 8000.f ? 44100.f : sampleRateHz;
    // w / (w + 1) turns a cutoff into a one-pole coefficient: at 48 kHz gA is about 0.023 and gB
    // about 0.32. The difference of the two low-passes is the band that update() measures.
    const float wA = 1130.9734f / r;
    const float wB = 22619.467f / r;
    gA = std::clamp(wA / (wA + 1.f), 0.004f, 0.25f);
    gB = std::clamp(wB / (wB + 1.f), 0.05f, 0.85f);
    holdSamples = static_cast<int>(0.065f * r);
    flush();
}

// Clears the running state only; the coefficients and the hold length from reset() stay valid.
void ActivityGate::flush() noexcept {
    lowA = lowB = envBand = envLevel = score = gateLevel = 0.f;
    holdCounter = 0;
}

// Envelopes, score and gate level all rise faster than they fall, so the gate opens promptly on a
// phrase and closes gently after it.
void ActivityGate::update(float x, bool voiced, float confidence) noexcept {
    lowA += gA * (x - lowA);
    lowB += gB * (x - lowB);
    const float band = std::fabs(lowB - lowA);
    const float level = std::fabs(x);
    envBand += (band > envBand ? 0.018f : 0.0012f) * (band - envBand);
    envLevel += (level > envLevel ? 0.018f : 0.0012f) * (level - envLevel);
    // Zero up to a band envelope of 0.002 and full from 0.0145. It multiplies the whole score, so
    // near silence scores nothing however voice-like its band ratio looks.
    const float loud = std::clamp((envBand - 0.002f) * 80.f, 0.f, 1.f);
    const float bandScore = std::clamp((envBand / (envLevel + 0.00001f) - 0.3f) * 2.2f, 0.f, 1.f);
    const float pitchScore = voiced ? std::clamp(1.25f * confidence, 0.f, 1.f) : 0.f;
    // A strong band alone can reach 0.25 + 0.45 = 0.7, enough to open the gate on unpitched
    // sounds; a confident pitch alone gives 0.55.
    const float s =
        std::clamp((bandScore > 0.75f ? 0.25f : 0.f) + 0.45f * bandScore + 0.55f * pitchScore, 0.f,
                   1.f) *
        loud;
    score += (s > score ? 0.015f : 0.0025f) * (s - score);
    float open = 0.f;
    // The hold is rearmed on every sample above the threshold and counts down only below it, which
    // bridges short dips within a phrase.
    if (score > 0.32f) {
        open = 1.f;
        holdCounter = holdSamples;
    } else if (holdCounter >= 1) {
        --holdCounter;
        open = 1.f;
    }
    gateLevel += (open > gateLevel ? 0.0035f : 0.0007f) * (open - gateLevel);
}

LayerBlock deriveLayerBlock(const SteeringLayers& layers, float width, float detune, float human,
                            float hardTune) noexcept {
    LayerBlock b{};
    int count = 0;
    for (int j = 0; j < kNumSteeringLayers; ++j) {
        const SteeringLayer& layer = layers[static_cast<std::size_t>(j)];
        const float level = layer.level;
        // A layer that fails this test keeps the zero gains of b{}, and runLayers takes a pair of
        // zero gains to mean off.
        if (layer.enabled && level > 0.005f) {
            const float p = std::clamp(layer.pan * std::max(width, 0.25f), -1.f, 1.f);
            // Maps pan -1..1 to 0..pi/2, so the squares of cosine and sine sum to 1. In the centre
            // both are 0.707, times 0.88 and the level.
            const float angle = (p + 1.f) * 0.785398163f;
            b.gainLeft[static_cast<std::size_t>(j)] = level * std::cos(angle) * 0.88f;
            b.gainRight[static_cast<std::size_t>(j)] = level * std::sin(angle) * 0.88f;
            ++count;
        }
    }
    // Grows more slowly than the number of layers: one gives about 0.84, four about 0.61.
    b.normaliser = count == 0 ? 1.f : 1.f / std::sqrt(1.f + 0.42f * static_cast<float>(count));
    const float h = std::clamp(hardTune, 0.f, 1.f);
    // The 8-cent floor applies before the hard-tune scaling, so full hard tune still brings detune
    // and drift to 0.
    b.detuneCents = (1.f - h) * std::max(30.f * detune, 8.f);
    b.driftDepth = 4.f * (1.f - h) * (1.f - h) * human;
    return b;
}

StereoSample runLayers(Voices& voices, const SteeringLayers& layers, const LayerBlock& block,
                       LayerIntervals& intervals, const LayerInputs& in, const RingView& ring,
                       float g, bool every16, bool listen) noexcept {
    StereoSample sum{0.f, 0.f};
    if (every16) {
        const float ref = in.referenceNote;
        intervals.third = diatonicInterval(ref, in.key, in.scale, 2);
        intervals.fifth = diatonicInterval(ref, in.key, in.scale, 4);
        intervals.fourthBelow = diatonicInterval(ref, in.key, in.scale, -3);
        intervals.ninth = diatonicInterval(ref, in.key, in.scale, 8);
    }
    // Voices are counted from 1 and layers from 0; voices[0] is not touched here.
    for (int j = 1; j <= kNumSteeringLayers; ++j) {
        const auto slot = static_cast<std::size_t>(j - 1);
        const float gainL = block.gainLeft[slot];
        const float gainR = block.gainRight[slot];
        // A skipped layer's voice stands still: its drift phase, shift and ratio resume from where
        // they were.
        if (gainL == 0.f && gainR == 0.f)
            continue;
        VoiceRecord& v = voices[static_cast<std::size_t>(j)];
        if (every16) {
            v.lfoPhase += 16.f * v.lfoRate;
            v.lfoPhase -= std::floor(v.lfoPhase);
            const float drift = dsp::sineFast(v.lfoPhase) * block.driftDepth;
            const float q = drift / 100.f;
            float interval;
            // Only layers 3 and 4 take chord notes, and one outside 24..108 falls back to the
            // layer's interval mode. Measuring from the lead's key makes the shifts add up: lead
            // 60 and chord note 64 give 4 semitones on top of the lead's shift.
            if (in.midiNoteActive && j == 3 && in.chordNote2 >= 24 && in.chordNote2 <= 108) {
                interval = q + static_cast<float>(in.chordNote2 - in.leadMidiNote);
            } else if (in.midiNoteActive && j == 4 && in.chordNote3 >= 24 && in.chordNote3 <= 108) {
                interval = q + static_cast<float>(in.chordNote3 - in.leadMidiNote);
            } else {
                switch (static_cast<int>(layers[slot].intervalMode)) {
                    case 0:
                        interval = (drift - 0.65f * block.detuneCents) / 100.f;
                        break;
                    case 1:
                        interval = (drift + 0.65f * block.detuneCents) / 100.f;
                        break;
                    case 2:
                        interval = q - 12.f;
                        break;
                    case 3:
                        interval = q + intervals.fourthBelow;
                        break;
                    case 4:
                        interval = q + intervals.third;
                        break;
                    case 5:
                        interval = q + intervals.fifth;
                        break;
                    case 6:
                        interval = q + diatonicInterval(in.referenceNote, in.key, in.scale, 6);
                        break;
                    case 7:
                        interval = q + intervals.ninth;
                        break;
                    case 8:
                        interval = q + 12.f;
                        break;
                    default:
                        interval = 0.f;
                        break;
                }
            }
            const float t = std::clamp(in.leadShift + interval, -48.f, 48.f);
            // A voice's first update jumps to its target; gliding there would sweep audibly from a
            // stale shift.
            const bool first = !v.shiftReady;
            if (first) {
                v.shift = t;
                v.shiftReady = true;
            } else {
                // Per 16-sample update, hard tuning covers over 90% of a step in 3 updates, the
                // softer glide in 25.
                v.shift += (in.hardTune > 0.5f ? 0.55f : 0.09f) * (t - v.shift);
            }
            v.ratioTarget = dsp::pow2Fast(std::clamp(v.shift / 12.f, -40.f, 40.f));
            if (first)
                v.ratio = v.ratioTarget;
        }
        // Runs every sample to smooth the staircase of 16-sample targets, closing about 87% of the
        // gap before the next one.
        v.ratio += 0.12f * (v.ratioTarget - v.ratio);
        StereoSample layer{};
        if (in.naturalFormants) {
            if (every16) {
                // Scales the voice's own departure from 1: a variation of 0 gives every layer the
                // shared formant ratio, 1 the voice's full difference.
                const float own = (v.formantRatio - 1.f) * in.formantVariation + 1.f;
                const float offset =
                    std::clamp(static_cast<float>(layers[slot].formantOffsetSemitones), -12.f,
                               12.f) /
                    12.f;
                v.grainFormantRatio = in.formantRatio * own * dsp::pow2Fast(offset);
            }
            layer = shiftGrains(v.grains, ring, v.ratio, in.period, v.grainFormantRatio, in.voiced,
                                voiceCentre(v, ring, in.live), in.follow, listen);
        } else {
            layer = shiftVoice(v, ring, v.ratio, in.period, false, in.live, listen);
        }
        // Comes after the shifter call, which has to move the voice on even when nobody listens;
        // only filtering and mixing are skipped.
        if (!listen)
            continue;
        if (v.hasFormantEq) {
            for (std::size_t band = 0; band < 4; ++band)
                dsp::processPair(v.formant[band], v.formant[band + 4], layer.left, layer.right);
        }
        sum.left += g * gainL * layer.left;
        sum.right += g * gainR * layer.right;
    }
    return sum;
}

}  // namespace qv
