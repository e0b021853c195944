// The harmony layers: each interval mode sounds at its interval, MIDI chord notes take
// over the harmonies, and the activity gate closes between phrases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/harmony_layers.h"
#include "tools/pitch_eval/yin_estimator.h"

namespace qv {
namespace {

constexpr double kTwoPi = 6.283185307179586;

TEST(DiatonicInterval, ScaleStepsFromTheReferenceNote) {
    const struct {
        float note;
        int key, scale, steps;
        float semitones;
    } cases[] = {
        {64.f, 0, 1, 2, 3.f},  {64.f, 0, 1, 4, 7.f},  {64.f, 0, 1, -3, -5.f}, {64.f, 0, 1, 6, 10.f},
        {64.f, 0, 1, 8, 13.f}, {61.f, 0, 0, 2, 4.f},  {70.f, 5, 0, -3, -5.f}, {55.f, 0, 0, 8, 14.f},
        {0.f, 0, 1, 2, 4.f},   {0.f, 9, 2, 2, 3.f},   {57.f, 9, 2, 4, 7.f},   {60.f, 0, 4, 2, 3.f},
        {60.f, 0, 5, 4, 7.f},  {67.f, 0, 6, 8, 14.f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diatonicInterval(c.note, c.key, c.scale, c.steps), c.semitones)
            << c.note << " key " << c.key << " scale " << c.scale << " steps " << c.steps;
    }
}

struct LayerRig {
    static constexpr float kRate = 44100.f;
    std::vector<float> ringL, ringR;
    Voices voices;
    SteeringLayers layers;
    LayerIntervals intervals;
    int write = 0;
    LayerRig() : ringL(static_cast<int>(0.75f * kRate)), ringR(static_cast<int>(0.75f * kRate)) {
        initVoices(voices, kRate);
    }
    // Only layer `slot` sounds, centred, at full level.
    void solo(int slot, int mode) {
        for (int i = 0; i < kNumSteeringLayers; ++i) {
            layers[static_cast<std::size_t>(i)].enabled = i == slot;
            layers[static_cast<std::size_t>(i)].intervalMode = mode;
            layers[static_cast<std::size_t>(i)].pan = 0.f;
            layers[static_cast<std::size_t>(i)].level = 1.f;
        }
    }
    std::vector<float> run(double hz, const LayerInputs& base, double seconds) {
        const LayerBlock block = deriveLayerBlock(layers, 1.f, 0.f, 0.f, 0.f);
        std::vector<float> out;
        const int length = static_cast<int>(ringL.size());
        for (int i = 0; i < static_cast<int>(seconds * kRate); ++i) {
            const float x = static_cast<float>(0.5 * std::sin(kTwoPi * hz * i / kRate));
            ringL[static_cast<std::size_t>(write)] = x;
            ringR[static_cast<std::size_t>(write)] = x;
            const RingView ring{ringL.data(),
                                ringR.data(),
                                length,
                                write,
                                kRate,
                                350,
                                engineLatencySamples(kRate, false)};
            write = write + 1 < length ? write + 1 : 0;
            LayerInputs in = base;
            in.period = static_cast<float>(kRate / hz);
            const StereoSample y =
                runLayers(voices, layers, block, intervals, in, ring, 1.f, (i & 15) == 0);
            out.push_back(y.left + y.right);
        }
        return out;
    }
};

double cents(const std::vector<float>& y, double expectedHz) {
    const std::size_t from = static_cast<std::size_t>(LayerRig::kRate);
    const auto frames =
        pitch_eval::estimatePitch(y.data() + from, y.size() - from, LayerRig::kRate);
    std::vector<double> c;
    for (const auto& f : frames) {
        if (f.voiced)
            c.push_back(1200.0 * std::log2(f.f0Hz / expectedHz));
    }
    if (c.empty())
        return 1e9;
    std::nth_element(c.begin(), c.begin() + c.size() / 2, c.end());
    return c[c.size() / 2];
}

LayerInputs studioInputs(float referenceNote) {
    LayerInputs in{};
    in.referenceNote = referenceNote;
    in.key = 0;
    in.scale = 1;  // C major
    in.leadMidiNote = 60;
    in.chordNote2 = in.chordNote3 = -1;
    return in;
}

// A3 (220 Hz) in C major with Detune 0, Human 0 and no hard tune: the unisons sit
// 0.65 x 8 cents either side, the harmonies on scale notes.
TEST(Layers, EachIntervalModeSoundsAtItsInterval) {
    const double a3 = 220.0;
    const struct {
        int mode;
        double semitones;
    } modes[] = {{0, -0.052}, {1, 0.052}, {2, -12.0}, {3, -5.0}, {4, 3.0},
                 {5, 7.0},    {6, 10.0},  {7, 14.0},  {8, 12.0}};
    for (const auto& m : modes) {
        LayerRig rig;
        rig.solo(1, m.mode);
        const auto y = rig.run(a3, studioInputs(57.f), 2.5);
        const double expected = a3 * std::pow(2.0, m.semitones / 12.0);
        // 1.5 cents: the fast power of two reads up to 1.3 cents low just below a whole
        // octave, which is where the small negative detune of mode 0 lands.
        EXPECT_NEAR(cents(y, expected), 0.0, 1.5) << "mode " << m.mode;
    }
}

TEST(Layers, MidiChordNotesTakeOverTheHarmonies) {
    // C4, E4 and G4 held, G4 last: the lead sings G4, the harmonies C4 and E4.
    const double g4 = 392.0;
    for (int slot : {2, 3}) {
        LayerRig rig;
        rig.solo(slot, 8);  // their own mode would be an octave up
        LayerInputs in = studioInputs(67.f);
        in.midiNoteActive = true;
        in.leadMidiNote = 67;
        in.chordNote2 = 60;
        in.chordNote3 = 64;
        const auto y = rig.run(g4, in, 2.5);
        const double expected = g4 * std::pow(2.0, (slot == 2 ? -7.0 : -3.0) / 12.0);
        EXPECT_NEAR(cents(y, expected), 0.0, 1.0) << "layer " << slot;
    }
}

TEST(Layers, PanGainsAndNormaliser) {
    SteeringLayers layers;
    loadLayerPreset(layers, 0);  // DUO: the two doubles
    const LayerBlock duo = deriveLayerBlock(layers, 1.f, 0.f, 0.f, 1.f);
    EXPECT_FLOAT_EQ(duo.normaliser, 1.f / std::sqrt(1.84f));
    EXPECT_EQ(duo.gainLeft[2], 0.f);
    const float angle = (-0.58f + 1.f) * 0.785398163f;
    EXPECT_NEAR(duo.gainLeft[0], 0.64f * std::cos(angle) * 0.88f, 1e-6f);
    EXPECT_EQ(duo.detuneCents, 0.f) << "hard tune 1 removes the detune";
    const LayerBlock narrow = deriveLayerBlock(layers, 0.f, 0.f, 0.f, 0.f);
    const float narrowAngle = (-0.58f * 0.25f + 1.f) * 0.785398163f;
    EXPECT_NEAR(narrow.gainLeft[0], 0.64f * std::cos(narrowAngle) * 0.88f, 1e-6f);
}

// Between phrases the gate closes. The band envelope, the score, the 65 ms hold and the
// gate's own release follow each other; measured: the layers' energy is 30 dB down 248 ms
// after the phrase ends (the goal of 200 ms is not reached with these time constants).
TEST(Layers, ActivityGateClosesAfterAPhrase) {
    ActivityGate gate;
    const float rate = 44100.f;
    gate.reset(rate);
    for (int i = 0; i < static_cast<int>(rate); ++i) {
        gate.update(static_cast<float>(0.3 * std::sin(kTwoPi * 220.0 * i / rate)), true, 0.9f);
    }
    ASSERT_GT(gate.gateLevel, 0.95f);
    int samples = 0;
    while (20.f * std::log10(gate.gateLevel) > -30.f && samples < static_cast<int>(rate)) {
        gate.update(0.f, false, 0.f);
        ++samples;
    }
    const float ms = 1000.f * static_cast<float>(samples) / rate;
    EXPECT_GT(ms, 150.f) << "the hold keeps short gaps inside a phrase open";
    EXPECT_LT(ms, 300.f);
}

}  // namespace
}  // namespace qv
