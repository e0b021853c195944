// Target selection, the quantisers and the correction smoothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/target_correction.h"

namespace qv {
namespace {

// Tests the path from a sung pitch to a pitch ratio: the quantisers pick a note,
// deriveCorrectionBlock turns the settings into strength and limits, selectTarget sets the target
// and raw correction for one sample, and update smooths that towards the output. Correction
// carries state between samples, such as the held target, so the order and number of calls matter
// and independent cases use a fresh object. Note masks, as built here, use bit 0 for C whatever
// the key.
constexpr std::uint16_t pc(int k) {
    return static_cast<std::uint16_t>(1u << k);
}

struct ScaleCase {
    float pitch;
    int key;
    int scale;
    std::uint16_t exclude;
    float expected;
    const char* why;
};

// 2741 is binary 101010110101, the seven notes of C major, so that row leaves no candidate and the
// exclusion is dropped. In the first row C is 1.4 away and D 0.6, hence 62.
const ScaleCase kScaleCases[] = {
    {61.4f, 0, 1, 0, 62.f, "C major: between C# and D, D is the only scale note near"},
    {61.0f, 0, 1, 0, 60.f, "C major: C and D equally near, the lower wins"},
    {63.6f, 0, 1, 0, 64.f, "C major: E"},
    {66.5f, 0, 1, 0, 67.f, "C major: F# is not in the scale, G is nearer than F"},
    {60.2f, 0, 0, 0, 60.f, "chromatic, nothing excluded: rounded"},
    {60.2f, 0, 0, pc(0), 61.f, "chromatic with C excluded"},
    {59.8f, 0, 0, pc(0), 59.f, "chromatic with C excluded, from below"},
    {61.4f, 0, 1, 2741, 62.f, "excluding every scale note works as excluding none"},
    {64.4f, 0, 1, pc(4), 65.f, "E excluded in C major: F"},
    {57.2f, 9, 2, 0, 57.f, "A minor: A"},
    {58.6f, 9, 2, 0, 59.f, "A minor: B"},
    {66.0f, 4, 2, 0, 66.f, "E minor: F#"},
    {61.4f, 0, 6, 0, 62.f, "major pentatonic: D"},
    {65.4f, 0, 6, 0, 64.f, "major pentatonic: F is out, E is nearer than G"},
    {66.0f, 0, 4, 0, 65.f, "minor pentatonic in C: F and G tie, the lower wins"},
};

TEST(Quantisers, ScaleLockTable) {
    for (const ScaleCase& c : kScaleCases) {
        EXPECT_EQ(quantiseToScale(c.pitch, c.key, c.scale, c.exclude), c.expected) << c.why;
    }
}

// The scale lock as its rule reads, one note at a time: of the allowed notes within six
// semitones of the nearest note, the one nearest to the pitch, the lower on a tie; with
// every allowed note excluded, as if none were; with none at all, the nearest note. The
// chromatic scale with nothing excluded is plain rounding (half-way away from zero).
float scaleLockByTheRule(float x, int key, int scale, std::uint16_t exclude) {
    const float r = std::round(x);
    // Converting a float that does not fit an int is undefined, so huge values become 0; NaN fails
    // the comparison and takes the same way out.
    const int nearest = std::fabs(r) < 1e6f ? static_cast<int>(r) : 0;
    // The remainder keeps the sign of a negative n in C++, so 12 is added: -3 gives 9.
    auto mod12 = [](int n) { return ((n % 12) + 12) % 12; };
    const unsigned degrees = kScaleMasks[std::clamp(scale, 0, kNumScales - 1)];
    // Needed as a separate case because ties differ: 60.5 rounds to 61 here, while the search
    // below would choose 60.
    if (scale < 1 && (exclude & 0xFFFu) == 0)
        return static_cast<float>(nearest);
    // The second pass, without exclusions, is reached only when the first found no allowed note.
    for (const unsigned excluded : {exclude & 0xFFFu, 0u}) {
        int best = 0;
        float bestDistance = -1.f;
        // Thirteen notes cover each pitch class at least once. Going upwards with a strict
        // comparison keeps the lower of two equally near notes.
        for (int n = nearest - 6; n <= nearest + 6; ++n) {
            // Scale degrees are counted from the key, but exclusions are absolute pitch classes:
            // in key 9 degree 0 is A, while exclusion bit 0 is still C.
            const bool allowed = (scale < 1 || ((degrees >> mod12(n - key)) & 1u) != 0) &&
                                 ((excluded >> mod12(n)) & 1u) == 0;
            const float distance = std::fabs(x - static_cast<float>(n));
            if (allowed && (bestDistance < 0.f || distance < bestDistance)) {
                best = n;
                bestDistance = distance;
            }
        }
        if (bestDistance >= 0.f)
            return static_cast<float>(best);
    }
    return static_cast<float>(nearest);
}

TEST(Quantisers, ScaleLockFollowsItsRuleForEveryKeyScaleAndExclusion) {
    const std::uint16_t excludes[] = {0, pc(0), pc(4) | pc(11), 0x0A5, 0x5AA, 0x7FF, 0xFFF};
    int checked = 0;
    // -3 and 14 stand for 9 and 2, so reduction of keys outside 0 to 11 is covered as well.
    for (int key : {0, 1, 5, 9, 11, -3, 14}) {
        for (int scale = 0; scale < kNumScales; ++scale) {
            for (const std::uint16_t exclude : excludes) {
                // Quarter steps hit every half-way point exactly, where ties are decided.
                for (float x = 18.f; x <= 112.f; x += 0.0625f) {
                    ASSERT_EQ(quantiseToScale(x, key, scale, exclude),
                              scaleLockByTheRule(x, key, scale, exclude))
                        << x << " key " << key << " scale " << scale << " exclude " << exclude;
                    ++checked;
                }
            }
        }
    }
    // Guards against loops that silently run empty. One scale contributes 7 keys x 7 masks x 1505
    // pitches = 73745 checks, so at least two scales must have run.
    EXPECT_GT(checked, 100000);
}

TEST(Quantisers, ClickLockFindsTheNearestNoteOfTheClass) {
    // Around 64 the window is 58 to 70, and 67 is the one note of class 7 in it. A tie needs both
    // window ends to be of the class, as 55 and 67 are around 61.
    EXPECT_EQ(quantiseToClass(64.f, 7), 67.f);
    EXPECT_EQ(quantiseToClass(62.4f, 7), 67.f) << "55 is outside N-6..N+6";
    EXPECT_EQ(quantiseToClass(61.f, 7), 55.f) << "55 and 67 tie: the lower";
    EXPECT_EQ(quantiseToClass(60.3f, 12), 60.f) << "pitch classes reduce mod 12";
    EXPECT_EQ(quantiseToClass(70.f, -3), 69.f);
}

TEST(Correction, RetuneTimes) {
    EXPECT_NEAR(retuneTimeSeconds(1.f, 1.f), 0.0001f, 1e-7f);
    EXPECT_NEAR(retuneTimeSeconds(0.f, 1.f), 0.0012f, 1e-7f);
    EXPECT_NEAR(retuneTimeSeconds(0.f, 0.5f), 0.01995f, 1e-6f);
    const CorrectionBlock b = deriveCorrectionBlock(0.f, 0.f, true, 44100.f);
    EXPECT_FLOAT_EQ(b.strength, 0.94f) << "MIDI raises the strength";
    EXPECT_EQ(b.limitSemitones, 36.f);
    EXPECT_FLOAT_EQ(deriveCorrectionBlock(1.f, 0.f, false, 44100.f).strength, 1.f);
    // With the second argument at zero the strength follows a power curve of the first: 0.5 gives
    // about 0.785, well above linear.
    EXPECT_NEAR(deriveCorrectionBlock(0.5f, 0.f, false, 44100.f).strength, std::pow(0.5f, 0.35f),
                1e-6f);
}

TargetInputs scaleLock(float pitch, int key = 0, int scale = 0) {
    TargetInputs in{};
    in.pitch = pitch;
    in.valid = true;
    in.key = key;
    in.scale = scale;
    // 0.35 s at 44.1 kHz, far longer than the 1000 unvoiced samples used in the decay test below.
    in.holdSamples = 15435;
    return in;
}

// Under hard tuning the held target survives small excursions towards a neighbour.
TEST(Correction, HysteresisKeepsTheHeldTarget) {
    const CorrectionBlock b = deriveCorrectionBlock(1.f, 0.f, false, 44100.f);
    const struct {
        float sung;
        float target;
    } cases[] = {{61.49f, 62.f}, {61.47f, 61.f}};
    // Both pitches are nearest to 61. The held 62 is 0.51 away in the first case and 0.53 in the
    // second, so the limit for keeping it must lie between them.
    for (const auto& c : cases) {
        Correction corr;
        corr.heldTarget = 62.f;
        corr.selectTarget(b, scaleLock(c.sung));
        EXPECT_EQ(corr.targetNote, c.target) << c.sung;
    }
    Correction jittery;
    jittery.heldTarget = 62.f;
    TargetInputs in = scaleLock(61.49f);
    in.pitchJitter = 0.2f;  // a shaky pitch takes the margin away
    jittery.selectTarget(b, in);
    EXPECT_EQ(jittery.targetNote, 61.f);
    Correction excluded;
    excluded.heldTarget = 62.f;
    in = scaleLock(61.49f);
    // Bit 2 is D, the class of the held 62, so the pitch that kept 62 above now falls to 61.
    in.excludeMask = pc(2);
    excluded.selectTarget(b, in);
    EXPECT_EQ(excluded.targetNote, 61.f) << "an excluded held note is let go";
}

TEST(Correction, SoftSettingsHoldTheTargetWithinHalfASemitone) {
    const CorrectionBlock b = deriveCorrectionBlock(0.f, 0.5f, false, 44100.f);
    Correction corr;
    corr.selectTarget(b, scaleLock(60.4f));
    EXPECT_EQ(corr.targetNote, 60.f);
    corr.selectTarget(b, scaleLock(60.51f));
    EXPECT_EQ(corr.targetNote, 60.f) << "|60.51 - 60| <= 0.52 keeps it";
    corr.selectTarget(b, scaleLock(60.6f));
    // 60.6 is 0.6 from the held 60, past the 0.52 limit, so the target moves. The raw correction
    // is then 0.5 x 0.4 = 0.2 semitones.
    EXPECT_EQ(corr.targetNote, 61.f);
    EXPECT_NEAR(corr.rawCorrection, 0.5f * (61.f - 60.6f), 1e-6f);
}

TEST(Correction, MidiLeadAndBendAreTheTarget) {
    const CorrectionBlock b = deriveCorrectionBlock(0.f, 0.f, true, 44100.f);
    Correction corr;
    TargetInputs in = scaleLock(57.3f);
    in.targetMode = 2;
    in.leadMidiNote = 67.f;
    // The 14-bit bend is centred on 8192 and ends at 16383, so full bend is 2 x 8191/8192, just
    // short of two semitones. The target is therefore not a whole note.
    in.pitchBendSemitones = 2.f * (16383 - 8192) / 8192.f;
    corr.selectTarget(b, in);
    EXPECT_NEAR(corr.targetNote, 67.f + 1.99976f, 1e-4f);
    EXPECT_NEAR(corr.rawCorrection, 0.94f * (corr.targetNote - 57.3f), 1e-4f);
}

// MIDI live: a detection a whole number of octaves from the pitch sung so far is taken for
// a slip of the detector, and the correction keeps the sung octave, until it has lasted the
// octave hold; anything else is followed at once.
TEST(Correction, MidiLiveTakesABriefOctaveJumpForASlip) {
    const CorrectionBlock b = deriveCorrectionBlock(0.f, 0.f, true, 44100.f);
    // Short holds keep the segments small; lengths of exactly the hold and one sample less pin
    // down both sides of each limit.
    constexpr int kHold = 50;
    constexpr int kOctaveHold = 20;
    struct Segment {
        float pitch;  // 0: unvoiced
        int samples;
    };
    const struct {
        std::vector<Segment> sung;
        float judged;  // the sung pitch the correction ends up taken from
        const char* why;
    } cases[] = {
        {{{81.f, 10}, {69.f, kOctaveHold - 1}}, 81.f, "an octave below, briefly: folded back"},
        {{{81.f, 10}, {93.f, kOctaveHold - 1}}, 81.f, "an octave above, briefly: folded back"},
        {{{81.f, 10}, {69.f, kOctaveHold}}, 69.f, "an octave below for the hold: followed"},
        {{{81.f, 10}, {88.f, 1}}, 88.f, "a fifth is followed at once"},
        {{{81.f, 10}, {0.f, kHold - 1}, {69.f, 1}}, 81.f, "a breath within the phrase hold"},
        {{{81.f, 10}, {0.f, kHold}, {69.f, 1}}, 69.f, "a new phrase may start in any octave"},
    };
    for (const auto& c : cases) {
        Correction corr;
        for (const Segment& s : c.sung) {
            TargetInputs in = scaleLock(s.pitch);
            // An unvoiced segment still calls selectTarget once per sample, which is how the
            // phrase hold counts down.
            in.valid = s.pitch > 0.f;
            in.targetMode = 2;
            in.leadMidiNote = 76.f;
            in.holdSamples = kHold;
            in.octaveHoldSamples = kOctaveHold;
            for (int i = 0; i < s.samples; ++i) corr.selectTarget(b, in);
        }
        // The lead stays at 76, so the result reveals the octave used: judged as 81 it is 0.94 x
        // -5 = -4.7, judged as 69 it is 0.94 x 7 = 6.58.
        EXPECT_NEAR(corr.rawCorrection, b.strength * (76.f - c.judged), 1e-4f) << c.why;
    }
}

TEST(Correction, ClickLockTargetsTheClickedClass) {
    const CorrectionBlock b = deriveCorrectionBlock(0.f, 1.f, false, 44100.f);
    Correction corr;
    TargetInputs in = scaleLock(64.2f);
    in.targetMode = 1;
    in.clickNote = 7;
    corr.selectTarget(b, in);
    // Chromatic rounding would give 64; the clicked class 7 pulls the target up to G at 67.
    EXPECT_EQ(corr.targetNote, 67.f);
}

TEST(Correction, NoStrengthMeansOnlyThePitchKnob) {
    const CorrectionBlock b = deriveCorrectionBlock(0.f, 0.f, false, 44100.f);
    Correction corr;
    float shift = 0.f;
    for (int i = 0; i < 44100; ++i) {
        corr.selectTarget(b, scaleLock(60.4f));
        // The last argument is true on one sample in sixteen, starting with the first, and
        // selectTarget comes before update so that the smoothing sees this sample's raw
        // correction.
        shift = corr.update(b, 12.f, (i & 15) == 0);
    }
    EXPECT_EQ(corr.correction, 0.f);
    EXPECT_FLOAT_EQ(shift, 12.f);
    EXPECT_EQ(corr.ratioTarget, 2.f) << "the fast power of two is exact at one octave";
    EXPECT_FLOAT_EQ(corr.leadRatio, 2.f);
}

TEST(Correction, CorrectionSettlesAtTheRetuneTimeAndDecaysWithoutPitch) {
    const float rate = 44100.f;
    const CorrectionBlock b = deriveCorrectionBlock(0.f, 0.5f, false, rate);
    Correction corr;
    // 0.01995 s x 44100 is 879.8, cut to 879 samples.
    const int tau = static_cast<int>(retuneTimeSeconds(0.f, 0.5f) * rate);
    for (int i = 0; i < tau; ++i) {
        corr.selectTarget(b, scaleLock(60.4f));
        corr.update(b, 0.f, (i & 15) == 0);
    }
    // After one time constant a one-pole smoother has covered 1 - 1/e, about 63 percent. Dividing
    // by the raw value, here -0.2, removes strength and sign.
    EXPECT_NEAR(corr.correction / corr.rawCorrection, 1.f - std::exp(-1.f), 0.01f);

    TargetInputs silent = scaleLock(0.f);
    silent.valid = false;
    const float before = corr.rawCorrection;
    for (int i = 0; i < 1000; ++i) corr.selectTarget(b, silent);
    // Each unvoiced sample multiplies the raw correction by 0.9998, so after 1000 about 82 percent
    // is left: -0.2 becomes roughly -0.164.
    EXPECT_NEAR(corr.rawCorrection, before * std::pow(0.9998f, 1000.f), 1e-6f);
    EXPECT_EQ(corr.heldTarget, 0.f) << "soft settings forget the target between phrases";

    const CorrectionBlock hard = deriveCorrectionBlock(1.f, 0.f, false, rate);
    Correction held;
    held.selectTarget(hard, scaleLock(60.4f));
    const float raw = held.rawCorrection;
    for (int i = 0; i < 1000; ++i) held.selectTarget(hard, silent);
    // Hard tuning decays more slowly, keeping about 93 percent over the same 1000 samples, and it
    // also holds on to its target of 60.
    EXPECT_NEAR(held.rawCorrection, raw * std::pow(0.99993f, 1000.f), 1e-6f);
    EXPECT_EQ(held.heldTarget, 60.f);
}

}  // namespace
}  // namespace qv
