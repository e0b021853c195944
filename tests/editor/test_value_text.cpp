// The editor's display rules as tables of inputs and the exact texts they must show.
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>

#include "editor/layout.h"
#include "editor/value_text.h"
#include "params/parameter_table.h"

namespace qv::editor {
namespace {

// Checks the number formatting, note naming, hit testing and placement rules of the editor against
// tables of exact results. Simple rules get their arguments straight from a row. Rules that depend
// on the whole state start from baseView, let the row's setup change a few fields, run derivePitch
// on the outcome and pass both the state and the derived values to the text function. That order
// matters, because the derived values reflect the state only as it was when derivePitch ran. The
// three constants here are values of ViewState::targetMode.
constexpr int kScaleLock = 0;
constexpr int kClickLock = 1;
constexpr int kMidiLive = 2;

// Normalised Pitch value for a shift in semitones, exact in binary for the shifts used.
float pitchFor(double semitones) {
    // The whole 0 to 1 range spans 96 semitones with no shift at 0.5. A shift of 1.5 gives 0.5 +
    // 1/64 = 0.515625, and -12 gives 0.375.
    return static_cast<float>(0.5 + semitones / 96.0);
}

// Pins the two parameters that the status and target texts react to, no pitch shift and hard tune
// off, so that a case shows only what its own setup changes. The other fields keep the defaults of
// ViewState.
ViewState baseView() {
    ViewState v;
    v.params[kParamPitch] = 0.5f;
    v.params[kParamHardTune] = 0.f;
    return v;
}

// Both fields are needed, since derivePitch tests the frequency and the target before it accepts a
// detection. Note 69 is A4, the note of 440 Hz, so detected and target note agree.
void detect440(ViewState& v) {
    v.detectedHz = 440.f;
    v.shownTarget = 69.f;
}

// The range check applies to the unrounded note: 11.9 and 120.2 would round to 12 and 120, both
// valid, yet show dashes. Inside the range the nearest note wins, with halves going up, so 60.5 is
// note 61. The octave is note / 12 - 1, which makes 60 C4.
TEST(NoteName, RangeEdgesAndRounding) {
    const struct {
        double note;
        const char* text;
    } cases[] = {
        {11.9, "--"},   {12.0, "C0"}, {120.0, "C9"}, {120.2, "--"},
        {60.0, "C4"},   {69.0, "A4"}, {60.5, "C#4"}, {59.5, "C4"},
        {61.49, "C#4"}, {71.0, "B4"}, {-5.0, "--"},  {std::nan(""), "--"},
    };
    for (const auto& c : cases) EXPECT_EQ(noteName(c.note), c.text) << c.note;
}

// Values beyond the range of int must be limited before the conversion, which is undefined in C++
// for such values and for NaN. NaN becomes 0.
TEST(RoundHalfAway, HalvesAndSaturation) {
    const struct {
        double x;
        int n;
    } cases[] = {
        {0.5, 1},
        {-0.5, -1},
        {2.5, 3},
        {-2.5, -3},
        {0.49, 0},
        {1e20, std::numeric_limits<int>::max()},
        {-1e20, std::numeric_limits<int>::min()},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(roundHalfAway(c.x), c.n) << c.x;
}

// The remainder of a negative number is negative in C++, so -1 needs an extra wrap to reach 11,
// the B, instead of indexing before the table.
TEST(PitchClassName, WrapsIntoOneOctave) {
    EXPECT_STREQ(pitchClassName(0), "C");
    EXPECT_STREQ(pitchClassName(10), "A#");
    EXPECT_STREQ(pitchClassName(12), "C");
    EXPECT_STREQ(pitchClassName(-1), "B");
}

// Modes 4 and 6 depend on the scale; the others have a fixed interval. Mode 6 stacks a fifth on
// the third, giving 4 + 7 = 11 semitones with a major third and 3 + 7 = 10 with a minor one. A
// mode of -1 gives 0, like unison.
TEST(Harmony, IntervalsByModeAndScale) {
    // Minor third for scale index 2, 3 and 5 only.
    const int third[7] = {4, 4, 3, 3, 4, 3, 4};
    for (int s = 0; s < 7; ++s) {
        SCOPED_TRACE(s);
        const int expected[10] = {0, 0, -12, -5, third[s], 7, third[s] + 7, 14, 12, 0};
        for (int m = 0; m < 10; ++m) EXPECT_EQ(harmonyInterval(m, s), expected[m]) << "mode " << m;
    }
    EXPECT_EQ(harmonyInterval(-1, 1), 0);
}

// The note in brackets is root plus interval, wrapped into one octave. Root 4 in mode 3 gives 4 -
// 5 = -1, hence B, and root 9 in mode 7 gives 9 + 14 = 23, also B. Modes 0 and 1 share interval 0
// and show a detune in cents in place of a note.
TEST(Harmony, Labels) {
    const struct {
        int mode, root, scale;
        bool withNote;
        const char* text;
    } cases[] = {
        {3, 0, 1, true, "SUB-5 (G)"}, {5, 0, 1, true, "+5TH (G)"}, {0, 0, 1, true, "UNI -8c"},
        {1, 5, 1, true, "UNI +8c"},   {2, 0, 1, true, "-OCT (C)"}, {4, 0, 1, true, "+3RD (E)"},
        {4, 0, 2, true, "+3RD (D#)"}, {4, 0, 4, true, "+3RD (E)"}, {6, 0, 3, true, "+7TH (A#)"},
        {6, 0, 1, true, "+7TH (B)"},  {7, 9, 1, true, "+9TH (B)"}, {8, 11, 0, true, "+OCT (B)"},
        {3, 2, 1, false, "SUB-5"},    {9, 0, 1, false, "UNI"},     {-1, 0, 1, false, "UNI"},
        {3, 4, 1, true, "SUB-5 (B)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(harmonyLabel(c.mode, c.root, c.scale, c.withNote), c.text)
            << "mode " << c.mode << " root " << c.root << " scale " << c.scale;
}

// Each parameter has its own scale: pitch is (v - 0.5) * 96, formant (v - 0.5) * 48, snap 100 * (1
// - v), low cut 20 + 380 * v, output gain -24 + 36 * v and the ALM amount 6 * v. The rows with
// inputs outside 0 to 1 fix which parameters are limited first: pitch 1.5 stops at +48.0, while
// formant 1.5 is carried through the formula to +48.0.
TEST(KnobValueText, EveryRule) {
    // The sign is chosen after rounding, so "-0.0" never appears in these rows: a gain of 23.96 /
    // 36 is -0.04 dB and reads "+0.0 dB", whereas 23.94 / 36 is -0.06 dB and reads "-0.1 dB". Hard
    // tune reads OFF while it rounds to 0%: 0.0049 is 0.49%, but 0.006 is 0.6% and shows 1%.
    const struct {
        int parameter;
        float v;
        const char* text;
    } cases[] = {
        {kParamPitch, 0.5f, "+0.0 st"},
        {kParamPitch, pitchFor(1.5), "+1.5 st"},
        {kParamPitch, pitchFor(-1.5), "-1.5 st"},
        {kParamPitch, pitchFor(-0.04), "+0.0 st"},
        {kParamPitch, 0.f, "-48.0 st"},
        {kParamPitch, 1.5f, "+48.0 st"},  // clamped
        {kParamFormant, 0.5f, "+0.0 st"},
        {kParamFormant, static_cast<float>(0.5 + 0.8 / 48), "+0.8 st"},
        {kParamFormant, 0.f, "-24.0 st"},
        {kParamFormant, 1.5f, "+48.0 st"},  // not clamped
        {kParamSnap, 1.f, "0 ms"},
        {kParamSnap, 0.f, "100 ms"},
        {kParamSnap, 0.86f, "14 ms"},
        {kParamSnap, 2.f, "0 ms"},
        {kParamHardTune, 0.f, "OFF"},
        {kParamHardTune, 0.0049f, "OFF"},
        {kParamHardTune, 0.006f, "1%"},
        {kParamHardTune, 1.f, "100%"},
        {kParamHardTune, -1.f, "OFF"},
        {kParamLowCut, 0.f, "20 Hz"},
        {kParamLowCut, 1.f, "400 Hz"},
        {kParamLowCut, static_cast<float>(60.0 / 380), "80 Hz"},
        {kParamOutGain, static_cast<float>(23.96 / 36), "+0.0 dB"},
        {kParamOutGain, static_cast<float>(23.94 / 36), "-0.1 dB"},
        {kParamOutGain, static_cast<float>(24.0 / 36), "+0.0 dB"},
        {kParamOutGain, 1.f, "+12.0 dB"},
        {kParamOutGain, 0.f, "-24.0 dB"},
        {kParamOutGain, static_cast<float>(22.5 / 36), "-1.5 dB"},
        {kParamAlmAmount, 0.4f, "+2.4 dB"},
        {kParamAlmAmount, 0.f, "+0.0 dB"},
        {kParamAlmAmount, 1.f, "+6.0 dB"},
        {kParamDryWet, 0.85f, "85%"},
        {kParamHuman, 0.625f, "63%"},  // 62.5 rounds away from zero
        {kParamClarity, 0.f, "0%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(knobValueText(c.parameter, c.v), c.text)
            << "parameter " << c.parameter << " v " << c.v;
}

// The centre zone is wider than rounding alone would make it: 0.014 would round to 1 but shows C,
// and 0.02 is already outside the zone. Beyond it the percentage is rounded, so 0.025 becomes R3.
TEST(PanText, ThresholdsAroundCentre) {
    const struct {
        float pan;
        const char* text;
    } cases[] = {
        {-0.02f, "L2"}, {-0.01f, "C"},  {0.5f, "R50"}, {0.f, "C"},
        {0.025f, "R3"}, {-1.f, "L100"}, {1.f, "R100"}, {0.014f, "C"},
    };
    for (const auto& c : cases) EXPECT_EQ(panText(c.pan), c.text) << c.pan;
}

// Twelve sectors of 30 degrees run clockwise, with sector 0 centred straight up, so its edges lie
// at -105 and -75 degrees. The inner ring uses the same angles with 12 added: straight down is
// outer sector 6 and inner sector 18. Radius 73 already belongs to the outer ring. The rows at
// 34.9 and 118.5 lie just outside the rings and give -1.
TEST(Wheel, SectorHitTest) {
    // The y axis points down, so negative angles are above the wheel's centre.
    const auto polar = [](double radius, double degrees) {
        const double a = degrees * std::numbers::pi / 180.0;
        return std::array<double, 2>{kWheelCx + radius * std::cos(a),
                                     kWheelCy + radius * std::sin(a)};
    };
    const struct {
        double radius, degrees;
        int sector;
    } cases[] = {
        {115, -90, 0},  // straight above
        {50, 90, 18},   // straight below, inner ring
        {116, -90, 0},  // between the ring and the hit radius still counts
        {118, 0, 3},   {118.5, 0, -1}, {34.9, 0, -1},  {0, 0, -1},
        {73, 0, 3},    {72.9, 0, 15},  {100, -104, 0}, {100, -106, 11},
        {100, -76, 0}, {100, -74, 1},  {50, -106, 23}, {90, 180, 9},
    };
    for (const auto& c : cases) {
        const auto p = polar(c.radius, c.degrees);
        EXPECT_EQ(wheelSectorAt(p[0], p[1]), c.sector) << c.radius << " px at " << c.degrees;
    }
    // Comparisons with NaN are false, so a plain "too near or too far" test would let it through
    // to the sector arithmetic.
    EXPECT_EQ(wheelSectorAt(std::nan(""), 0), -1);
}

// Outer sectors climb in fifths, so sector 7 is 7 * 7 % 12 = 1. The relative minor lies 9
// semitones up: sector 6 has outer class 6 and inner class 15 % 12 = 3, labelled Ebm. These labels
// use flats, unlike pitchClassName, which gives sharps.
TEST(Wheel, InnerRingIsTheRelativeMinor) {
    for (int s = 0; s < 12; ++s)
        EXPECT_EQ(innerSectorPitchClass(s), (outerSectorPitchClass(s) + 9) % 12) << s;
    EXPECT_EQ(outerSectorPitchClass(7), 1);
    EXPECT_STREQ(outerSectorLabel(7), "Db");
    EXPECT_STREQ(outerSectorLabel(11), "F");
    EXPECT_STREQ(innerSectorLabel(0), "Am");
    EXPECT_STREQ(innerSectorLabel(6), "Ebm");
}

// Horizontally a node sits at 574 + 175 * pan, with pan limited to -1 to 1. Vertically, layers 0
// and 1 follow 484 - 66 * level and layers 2 and 3 follow 440 - 116 * level, with level limited to
// 0 to 1. The result is then held between 344 and 478, so extreme levels may stop short of the
// formula.
TEST(Orbit, NodePositions) {
    const struct {
        int layer;
        float pan, level;
        double x, y;
    } cases[] = {
        {0, 0.f, 0.f, 574, 478},  // 484 is below the floor
        {0, -1.f, 1.f, 399, 418}, {1, 0.5f, 0.5f, 661.5, 451},
        {2, 1.f, 1.f, 749, 344},  // 324 is above the ceiling
        {3, 2.f, 0.5f, 749, 382}, {2, 0.f, -1.f, 574, 440},
        {1, -3.f, 2.f, 399, 418},
    };
    for (const auto& c : cases) {
        const auto p = orbitNodePosition(c.layer, c.pan, c.level);
        EXPECT_DOUBLE_EQ(p.x, c.x) << "layer " << c.layer;
        EXPECT_DOUBLE_EQ(p.y, c.y) << "layer " << c.layer;
    }
}

TEST(Ribbon, BaseByOctave) {
    const struct {
        double target;
        int base;
    } cases[] = {
        {86, 62},   {35.4, 50}, {36, 38}, {60, 62},  {71.4, 62},
        {71.5, 74}, {83.9, 62}, {0, 50},  {127, 62},
    };
    for (const auto& c : cases) EXPECT_EQ(ribbonBase(c.target), c.base) << c.target;
}

// Eleven semitones, from one below the base to ten above it, are spread over 104 px with higher
// notes further up. At b + 4.5 half of the span is used, giving 266 - 52 = 214. Notes beyond
// either end stay on the edge.
TEST(Ribbon, NoteToY) {
    const int b = 62;
    EXPECT_DOUBLE_EQ(ribbonY(b - 1, b), 266.0);
    EXPECT_DOUBLE_EQ(ribbonY(b + 10, b), 162.0);
    EXPECT_DOUBLE_EQ(ribbonY(b + 4.5, b), 214.0);
    EXPECT_DOUBLE_EQ(ribbonY(b + 40, b), 162.0);
    EXPECT_DOUBLE_EQ(ribbonY(b - 40, b), 266.0);
}

TEST(DerivePitch, DetectionWindow) {
    const struct {
        float hz, target;
        bool valid;
    } cases[] = {
        {440.f, 69.f, true},  {45.f, 40.f, false},  {1600.f, 90.f, false}, {45.5f, 40.f, true},
        {1599.f, 90.f, true}, {440.f, 20.f, false}, {440.f, 20.5f, true},  {0.f, 0.f, false},
    };
    for (const auto& c : cases) {
        ViewState v = baseView();
        v.detectedHz = c.hz;
        v.shownTarget = c.target;
        EXPECT_EQ(derivePitch(v).detectionValid, c.valid) << c.hz << " Hz, target " << c.target;
    }
}

// The detected note comes from the frequency as 69 + 12 * log2(hz / 440), so 880 Hz is 81. The
// target keeps its fraction here; rounding to a note name happens later. The second check allows a
// tiny error because of the logarithm.
TEST(DerivePitch, ValidDetection) {
    ViewState v = baseView();
    detect440(v);
    v.shownTarget = 69.25f;
    const PitchDerived d = derivePitch(v);
    EXPECT_DOUBLE_EQ(d.detectedNote, 69.0);
    EXPECT_DOUBLE_EQ(d.targetNote, 69.25);
    v.detectedHz = 880.f;
    EXPECT_NEAR(derivePitch(v).detectedNote, 81.0, 1e-9);
}

// Without a detection both notes fall back to 60 plus the root, which is the key in scale lock and
// the clicked note in click lock: 2 gives 62 and 7 gives 67.
TEST(DerivePitch, RestsOnTheRootWithoutDetection) {
    ViewState v = baseView();
    v.key = 2;
    v.clickNote = 7;
    PitchDerived d = derivePitch(v);
    EXPECT_EQ(d.root, 2);
    EXPECT_DOUBLE_EQ(d.detectedNote, 62.0);
    EXPECT_DOUBLE_EQ(d.targetNote, 62.0);
    v.targetMode = kClickLock;
    d = derivePitch(v);
    EXPECT_EQ(d.root, 7);
    EXPECT_DOUBLE_EQ(d.targetNote, 67.0);
}

// A shift of -0.04 semitones must come out as exactly 0, so that code asking whether there is a
// shift agrees with the "+0.0 st" shown on the knob.
TEST(DerivePitch, ShiftHighlightAndScaleType) {
    ViewState v = baseView();
    v.params[kParamPitch] = pitchFor(-0.04);
    EXPECT_EQ(derivePitch(v).pitchShift, 0.0);
    v.params[kParamPitch] = pitchFor(1.5);
    EXPECT_DOUBLE_EQ(derivePitch(v).pitchShift, 1.5);

    v.key = 4;
    v.clickNote = 9;
    v.leadMidiNote = 61;
    // One entry per target mode: the key, the clicked note, and the lead MIDI note reduced to its
    // pitch class, 61 % 12 = 1.
    const int highlighted[3] = {4, 9, 1};
    for (int mode = 0; mode < 3; ++mode) {
        v.targetMode = mode;
        EXPECT_EQ(derivePitch(v).highlighted, highlighted[mode]) << "mode " << mode;
    }
    // This relies on the loop above having left the target mode at MIDI live.
    v.leadMidiNote = -1;
    EXPECT_EQ(derivePitch(v).highlighted, 4);  // MIDI live without a lead: the key

    // This set is wider than the scales with a minor third in the harmony rules: scale 4 counts as
    // minor here but still gets a major third there.
    const bool minor[7] = {false, false, true, true, true, true, false};
    for (int s = 0; s < 7; ++s) {
        v.scale = s;
        EXPECT_EQ(derivePitch(v).minorScale, minor[s]) << "scale " << s;
    }
}

// The setup is a plain function pointer, so the lambdas in the tables cannot capture anything;
// whatever a case needs must be written inside it.
struct ViewCase {
    const char* name;
    void (*setup)(ViewState&);
    const char* text;
};

// Builds a fresh state for each row so that no change leaks into the next one. The rule may be any
// callable that takes the state and its derived values and returns something comparable with a C
// string; the range end is exclusive.
template <typename Rule>
void expectTexts(const ViewCase* first, const ViewCase* last, Rule rule) {
    for (const ViewCase* c = first; c != last; ++c) {
        ViewState v = baseView();
        c->setup(v);
        EXPECT_EQ(rule(v, derivePitch(v)), c->text) << c->name;
    }
}

// The rows fix which message wins when several conditions hold. The live mode suffix is
// independent of that choice and is appended to whichever message was picked.
TEST(PitchPanel, StatusLine) {
    static const ViewCase cases[] = {
        {"scale lock", [](ViewState&) {}, "STEERED TARGET (SCALE LOCK)"},
        {"click lock", [](ViewState& v) { v.targetMode = kClickLock; },
         "STEERED TARGET (CLICK LOCK)"},
        {"shifted", [](ViewState& v) { v.params[kParamPitch] = pitchFor(1.5); },
         "SMART VOCAL SHIFT (+1.5 st)"},
        {"shifted down", [](ViewState& v) { v.params[kParamPitch] = pitchFor(-12); },
         "SMART VOCAL SHIFT (-12.0 st)"},
        {"shifted in click lock",
         [](ViewState& v) {
             // Click lock takes precedence over the shift message, so the octave down is not
             // mentioned.
             v.targetMode = kClickLock;
             v.params[kParamPitch] = pitchFor(-12);
         },
         "STEERED TARGET (CLICK LOCK)"},
        {"hard classic", [](ViewState& v) { v.params[kParamHardTune] = 0.5f; },
         "HARD TUNE CLASSIC (50%)"},
        {"hard punch",
         [](ViewState& v) {
             v.params[kParamHardTune] = 0.5f;
             // This flag only changes the word from CLASSIC to PUNCH; the percentage is formed the
             // same way.
             v.multibandTune = true;
         },
         "HARD TUNE PUNCH (50%)"},
        {"hard just above the threshold", [](ViewState& v) { v.params[kParamHardTune] = 0.021f; },
         "HARD TUNE CLASSIC (2%)"},
        {"hard at the threshold", [](ViewState& v) { v.params[kParamHardTune] = 0.02f; },
         "STEERED TARGET (SCALE LOCK)"},
        {"hard and shifted",
         [](ViewState& v) {
             // When both apply, a shortened form shows the two values together, without the space
             // before "st".
             v.params[kParamHardTune] = 0.5f;
             v.params[kParamPitch] = pitchFor(-1.5);
         },
         "HARD 50%  |  SMART -1.5st"},
        {"midi live", [](ViewState& v) { v.targetMode = kMidiLive; }, "LIVE MIDI TARGET STEERING"},
        {"midi live hard",
         [](ViewState& v) {
             v.targetMode = kMidiLive;
             // One held key is not a chord, so the hard tune amount still gets its place in the
             // text; with three keys, the next row, the chord message displaces it.
             v.heldCount = 1;
             v.params[kParamHardTune] = 0.3f;
         },
         "MIDI LIVE  |  HARD 30%"},
        {"midi chord",
         [](ViewState& v) {
             v.targetMode = kMidiLive;
             v.heldCount = 3;
             v.params[kParamHardTune] = 0.3f;
         },
         "MIDI LIVE CHORD (3 KEYS)"},
        {"live mode",
         [](ViewState& v) {
             v.liveMode = true;
             v.latencyMs = 11;
         },
         "STEERED TARGET (SCALE LOCK)  |  LIVE 11ms"},
        {"live mode chord",
         [](ViewState& v) {
             // The suffix also follows the chord message, which is chosen as it would be without
             // live mode.
             v.liveMode = true;
             v.latencyMs = 11;
             v.targetMode = kMidiLive;
             v.heldCount = 2;
         },
         "MIDI LIVE CHORD (2 KEYS)  |  LIVE 11ms"},
    };
    expectTexts(std::begin(cases), std::end(cases), pitchStatusText);
}

// A detection shows its note with the cents rounded, halves away from zero, so -3.5 reads -4c.
// Without one the text names the resting note, the root in octave 4, taken from the key or from
// the clicked note.
TEST(PitchPanel, DetectedNoteText) {
    static const ViewCase cases[] = {
        {"440 Hz", [](ViewState& v) { detect440(v); }, "A4 (+0c)"},
        {"sharp",
         [](ViewState& v) {
             detect440(v);
             v.shownCents = 12.4f;
         },
         "A4 (+12c)"},
        {"flat",
         [](ViewState& v) {
             detect440(v);
             v.shownCents = -3.5f;
         },
         "A4 (-4c)"},
        {"nothing detected", [](ViewState& v) { v.key = 2; }, "READY (D4)"},
        {"nothing detected, click lock",
         [](ViewState& v) {
             v.targetMode = kClickLock;
             v.clickNote = 7;
         },
         "READY (G4)"},
    };
    expectTexts(std::begin(cases), std::end(cases), detectedNoteText);
}

// The note is the target plus the pitch shift, and the word in brackets tells what holds it. In
// MIDI mode without a detection, the lead key supplies the note, or the text asks for one.
TEST(PitchPanel, TargetNoteText) {
    static const ViewCase cases[] = {
        {"locked", [](ViewState& v) { detect440(v); }, "A4 (LOCKED)"},
        {"hard",
         [](ViewState& v) {
             detect440(v);
             v.params[kParamHardTune] = 0.5f;
         },
         "A4 (HARD)"},
        {"shifted an octave",
         [](ViewState& v) {
             detect440(v);
             v.params[kParamPitch] = pitchFor(12);
         },
         "A5 (LOCKED)"},
        {"shift clamped",
         [](ViewState& v) {
             detect440(v);
             // 110 plus the full shift of 48 would be 158, for which noteName has only dashes;
             // limiting the sum to 120 yields C9.
             v.shownTarget = 110.f;
             v.params[kParamPitch] = 1.f;
         },
         "C9 (LOCKED)"},
        {"midi lead",
         [](ViewState& v) {
             detect440(v);
             v.targetMode = kMidiLive;
             // The lead key changes only the word in brackets here. While there is a detection,
             // the note still comes from shownTarget, A4, and not from key 60.
             v.leadMidiNote = 60;
         },
         "A4 (MIDI)"},
        {"midi lead too low",
         [](ViewState& v) {
             detect440(v);
             v.targetMode = kMidiLive;
             v.leadMidiNote = 23;
         },
         "A4 (LOCKED)"},
        {"idle", [](ViewState& v) { v.key = 2; }, "D4 (LOCKED)"},
        {"idle hard",
         [](ViewState& v) {
             v.key = 2;
             v.params[kParamHardTune] = 0.46f;
         },
         "D4 (HARD)"},
        {"idle shifted",
         [](ViewState& v) {
             // The shift applies to the resting note as well: 62 - 12 = 50, which is D3.
             v.key = 2;
             v.params[kParamPitch] = pitchFor(-12);
         },
         "D3 (LOCKED)"},
        {"idle midi, lead 23",
         [](ViewState& v) {
             v.targetMode = kMidiLive;
             v.leadMidiNote = 23;
         },
         "WAIT MIDI"},
        {"idle midi, no lead", [](ViewState& v) { v.targetMode = kMidiLive; }, "WAIT MIDI"},
        {"idle midi, lead 64",
         [](ViewState& v) {
             v.targetMode = kMidiLive;
             v.leadMidiNote = 64;
         },
         "E4 (MIDI)"},
        {"idle midi, lead 24",
         [](ViewState& v) {
             v.targetMode = kMidiLive;
             // The lowest lead accepted is 24; one key lower, 23, counts as no lead at all.
             v.leadMidiNote = 24;
         },
         "C1 (MIDI)"},
    };
    expectTexts(std::begin(cases), std::end(cases), targetNoteText);
}

// The first line names the root, with an "m" for minor scales, or MIDI; the second tells what the
// target is locked to.
TEST(WheelHub, Lines) {
    const struct {
        const char* name;
        void (*setup)(ViewState&);
        const char* line1;
        const char* line2;
    } cases[] = {
        {"major key",
         [](ViewState& v) {
             v.key = 2;
             v.scale = 1;
         },
         "D", "LOCK: D4"},
        {"minor key",
         [](ViewState& v) {
             v.key = 9;
             v.scale = 2;
         },
         "Am", "LOCK: A4"},
        {"minor pentatonic", [](ViewState& v) { v.scale = 4; }, "Cm", "LOCK: C4"},
        {"major pentatonic", [](ViewState& v) { v.scale = 6; }, "C", "LOCK: C4"},
        {"custom",
         [](ViewState& v) {
             v.scale = 1;
             // A single excluded note is enough to replace the locked note with CUSTOM.
             v.excludeMask = 0x002;
         },
         "C", "CUSTOM"},
        {"click lock",
         [](ViewState& v) {
             v.targetMode = kClickLock;
             v.clickNote = 4;
             // The same mask has no effect in click lock, where the clicked note is shown
             // regardless.
             v.excludeMask = 0x002;
         },
         "E", "CLICK: E4"},
        {"midi, lead 23",
         [](ViewState& v) {
             v.targetMode = kMidiLive;
             v.leadMidiNote = 23;
         },
         "MIDI", "PLAY KEY"},
        {"midi, lead 60",
         [](ViewState& v) {
             v.targetMode = kMidiLive;
             v.leadMidiNote = 60;
         },
         "MIDI", "LOCK: C4"},
        {"midi, lead 108",
         [](ViewState& v) {
             v.targetMode = kMidiLive;
             // 108 is the highest lead accepted. From 109 on the hub asks for a key, just as it
             // does at 23.
             v.leadMidiNote = 108;
         },
         "MIDI", "LOCK: C8"},
        {"midi, lead 109",
         [](ViewState& v) {
             v.targetMode = kMidiLive;
             v.leadMidiNote = 109;
         },
         "MIDI", "PLAY KEY"},
    };
    for (const auto& c : cases) {
        ViewState v = baseView();
        c.setup(v);
        const PitchDerived d = derivePitch(v);
        EXPECT_EQ(hubLine1(v, d), c.line1) << c.name;
        EXPECT_EQ(hubLine2(v, d), c.line2) << c.name;
    }
}

TEST(ProgramSelector, TextAndScaleNames) {
    ViewState v = baseView();
    v.programName = "British Pop Siren";
    v.key = 2;
    v.scale = 6;
    EXPECT_EQ(programSelectorText(v), "British Pop Siren  (D MPNT)  v");

    // The name is stored with one byte per character, and the text must be UTF-8. Byte 0xE9
    // becomes the pair 0xC3 0xA9; passed through unchanged it would be an invalid sequence.
    v.programName = "Caf\xE9";
    v.key = 0;
    v.scale = 0;
    EXPECT_EQ(programSelectorText(v), "Caf\xC3\xA9  (C CHR)  v");

    const char* names[7] = {"CHR", "MAJ", "MIN", "DOR", "mPNT", "BLUS", "MPNT"};
    for (int s = 0; s < 7; ++s) EXPECT_STREQ(scaleShortName(s), names[s]);
}

// A host may run with a comma as its decimal point; the console's numbers must not follow.
TEST(ValueTextLocale, DecimalPointIgnoresTheHostLocale) {
    // Installed locales differ between systems and so does their spelling, so several are tried
    // and setlocale returns null for those that are absent.
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                "de_DE",       "fr_FR",      "ru_RU.UTF-8", "nl_NL.UTF-8"};
    const char* chosen = nullptr;
    for (const char* name : candidates) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            char probe[16];
            // A successful setlocale does not prove that the decimal point changed, so a number is
            // printed to find out.
            std::snprintf(probe, sizeof probe, "%.1f", 1.5);
            if (std::string(probe) == "1,5") {
                chosen = name;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        // A candidate may have been set and then failed the probe, so the locale is put back
        // before skipping too.
        std::setlocale(LC_NUMERIC, "C");
        GTEST_SKIP() << "no comma-decimal locale installed";
    }
    ViewState v = baseView();
    v.params[kParamPitch] = pitchFor(1.5);
    // The locale belongs to the whole process. The texts are therefore produced first and compared
    // only after it is restored, so a failed check cannot leave a comma locale behind for later
    // tests.
    const std::string pitch = knobValueText(kParamPitch, pitchFor(1.5));
    const std::string level = knobValueText(kParamAlmAmount, 0.4f);
    const std::string status = pitchStatusText(v, derivePitch(v));
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(pitch, "+1.5 st") << chosen;
    EXPECT_EQ(level, "+2.4 dB") << chosen;
    EXPECT_EQ(status, "SMART VOCAL SHIFT (+1.5 st)") << chosen;
}

}  // namespace
}  // namespace qv::editor
