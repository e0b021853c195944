// Display rules of the editor.
//
// Every text here is built with printf-style formats for its integers and strings, but
// numbers with a fractional part go through std::to_chars: printf's decimal point follows
// the process locale (LC_NUMERIC), which a host is free to set to a comma locale, and the
// console must read "+1.5 st" whatever the host's language. std::to_chars rounds the exact
// binary value the way printf does, so the two agree digit for digit.
#include "editor/value_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numbers>

#include "editor/layout.h"
#include "engine/steering_layer.h"
#include "params/parameter_table.h"

namespace qv::editor {
namespace {

// Sectors run in fifths from C, so entry s is 7s mod 12: s = 3 gives 21 mod 12 = 9, an A. The
// inner table is the outer one plus 9 mod 12, the relative minor. The label tables below share the
// same sector order and must be changed along with these.
constexpr std::array<int, 12> kOuterPitchClass{0, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10, 5};
constexpr std::array<int, 12> kInnerPitchClass{9, 4, 11, 6, 1, 8, 3, 10, 5, 0, 7, 2};
constexpr std::array<const char*, 12> kOuterLabels{"C",  "G",  "D",  "A",  "E",  "B",
                                                   "F#", "Db", "Ab", "Eb", "Bb", "F"};
constexpr std::array<const char*, 12> kInnerLabels{"Am",  "Em",  "Bm", "F#m", "C#m", "G#m",
                                                   "Ebm", "Bbm", "Fm", "Cm",  "Gm",  "Dm"};

// Indexed by the engine's scale index, so the order is fixed by that index and not by the display.
constexpr std::array<const char*, 7> kScaleShortNames{"CHR",  "MAJ",  "MIN", "DOR",
                                                      "mPNT", "BLUS", "MPNT"};

constexpr int kScaleLock = 0;
constexpr int kClickLock = 1;
constexpr int kMidiLive = 2;

// The remainder in C++ keeps the dividend's sign, hence the second step: -1 becomes -1 + 12 = 11,
// and -12 becomes 12, which the last remainder takes to 0.
int wrap12(int x) noexcept {
    return ((x % 12) + 12) % 12;
}

// printf into a string; only for formats whose conversions are integers and strings.
[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...) {
    char buffer[160];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    if (n < 0)
        return {};
    // n leaves out the terminating zero, so 159 characters still fit the buffer and 160 need the
    // second pass.
    if (static_cast<std::size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n), '\0');
    // The first vsnprintf used up the argument list, so it has to be started again before the
    // second call.
    va_start(args, fmt);
    // The extra 1 makes room for the terminator, which falls on the string's own closing zero;
    // without it the last character would be cut off.
    std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    va_end(args);
    return out;
}

// "%.1f", or "%+.1f" with showPlus, always with a decimal point.
std::string oneDecimal(double x, bool showPlus) {
    // The largest finite double has 309 digits before the point, so with sign, point and one
    // decimal it still fits.
    char buffer[400];
    char* first = buffer;
    // to_chars writes a minus sign but never a plus. signbit rather than x < 0 keeps negative zero
    // from becoming "+-0.0".
    if (showPlus && !std::signbit(x))
        *first++ = '+';
    const auto result =
        std::to_chars(first, buffer + sizeof buffer, x, std::chars_format::fixed, 1);
    if (result.ec != std::errc{})
        return {};
    return std::string(buffer, result.ptr);
}

// A NaN fails the first comparison and becomes 0.
double clampUnit(double v) noexcept {
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
}

// NaN goes to lo.
double clampTo(double x, double lo, double hi) noexcept {
    return x > lo ? (x < hi ? x : hi) : lo;
}

int roundPercent(double h) {
    return roundHalfAway(h * 100.0);
}

const char* hardOrLocked(const PitchDerived& d) noexcept {
    return d.hardTune > 0.45 ? " (HARD)" : " (LOCKED)";
}

}  // namespace

const char* pitchClassName(int pitchClass) noexcept {
    return keyName(wrap12(pitchClass));
}

std::string noteName(double midiNote) {
    // The condition is written as a negated range so that a NaN also ends up here.
    if (!(midiNote >= 12.0 && midiNote <= 120.0))
        return "--";
    // Rounding comes before the split so that name and octave agree: 59.6 becomes 60, pitch class
    // 0 and octave 60 / 12 - 1 = 4, hence "C4".
    const int n = roundHalfAway(midiNote);
    return format("%s%d", pitchClassName(n % 12), n / 12 - 1);
}

// Mode 6 stacks the third on a fifth, giving 10 semitones with a minor third and 11 with a major
// one. Modes 0 and 1 and unknown modes give 0.
int harmonyInterval(int mode, int scale) noexcept {
    const int third = (scale == 2 || scale == 3 || scale == 5) ? 3 : 4;
    switch (mode) {
        case 2:
            return -12;
        case 3:
            return -5;
        case 4:
            return third;
        case 5:
            return 7;
        case 6:
            return third + 7;
        case 7:
            return 14;
        case 8:
            return 12;
        default:
            return 0;
    }
}

std::string harmonyLabel(int mode, int rootPitchClass, int scale, bool withNote) {
    const char* label = intervalModeLabel(mode);
    if (mode == 0 || mode == 1 || !withNote)
        return label;
    // The sum may leave 0..11, which pitchClassName wraps: root 0 in mode 3 gives -5, shown as
    // pitch class 7, "G".
    return format("%s (%s)", label, pitchClassName(rootPitchClass + harmonyInterval(mode, scale)));
}

// The numbers are the host's display texts, so host and editor never disagree; the editor
// adds the unit the way its console prints it.
std::string knobValueText(int parameter, float value) {
    const std::string number = parameterDisplay(parameter, value).text;
    switch (parameter) {
        case kParamPitch:
        case kParamFormant:
        case kParamSnap:
        case kParamLowCut:
        case kParamOutGain:
        case kParamAlmAmount:
            return number + " " + parameterLabel(parameter);
        case kParamHardTune:
            // Tests the display text and not the value, so OFF appears exactly where the host's
            // text reads "0".
            return number != "0" ? number + "%" : std::string("OFF");
        default:
            return format("%d%%", roundPercent(value));
    }
}

std::string panText(float pan) {
    // One percent to either side still reads as centre: 0.01 gives "C", -0.25 gives "L25".
    const int r = roundPercent(pan);
    if (r <= -2)
        return format("L%d", -r);
    if (r >= 2)
        return format("R%d", r);
    return "C";
}

int wheelSectorAt(double x, double y) noexcept {
    const double dx = x - kWheelCx;
    const double dy = y - kWheelCy;
    const double r = std::hypot(dx, dy);
    // The hub and everything beyond the hit radius give -1, and the negated range sends a NaN
    // there too.
    if (!(r >= kWheelHubRadius && r <= kWheelHitRadius))
        return -1;
    // With y pointing down, atan2 runs clockwise from the right and the top is -90 degrees. Adding
    // 90 puts zero at the top, and 15 more, half a sector, centres sector 0 there: the top gives
    // 15, sector 0, and the right gives 105, sector 3.
    double a = std::atan2(dy, dx) * (180.0 / std::numbers::pi) + 105.0;
    if (a < 0.0)
        a += 360.0;
    else if (a >= 360.0)
        a -= 360.0;
    // A tiny negative angle plus 360 can round to exactly 360, which would give sector 12; the cap
    // keeps it in the last sector.
    const int s = std::min(static_cast<int>(std::floor(a / 30.0)), 11);
    return r >= kWheelInnerOuterRadius ? s : s + 12;
}

int outerSectorPitchClass(int s) noexcept {
    return kOuterPitchClass[static_cast<std::size_t>(wrap12(s))];
}
int innerSectorPitchClass(int s) noexcept {
    return kInnerPitchClass[static_cast<std::size_t>(wrap12(s))];
}
const char* outerSectorLabel(int s) noexcept {
    return kOuterLabels[static_cast<std::size_t>(wrap12(s))];
}
const char* innerSectorLabel(int s) noexcept {
    return kInnerLabels[static_cast<std::size_t>(wrap12(s))];
}

// Louder layers sit higher. Layers 0 and 1 use a lower band, 484 up to 418, the others 440 up to
// 324; the final clamp then holds both within 344..478, so a silent layer 0 sits at 478 and a full
// layer 2 at 344.
platform::PointF orbitNodePosition(int layer, float pan, float level) noexcept {
    const double x = kStageCx + 175.0 * clampTo(pan, -1.0, 1.0);
    const double l = clampUnit(level);
    const double y = layer < 2 ? 484.0 - 66.0 * l : 440.0 - 116.0 * l;
    return {x, clampTo(y, 344.0, 478.0)};
}

int ribbonBase(double targetNote) noexcept {
    const int octave = roundHalfAway(targetNote) / 12;
    if (octave <= 2)
        return 50;
    if (octave >= 7)
        return 62;
    return 12 * octave + 2;
}

// Maps base - 1 to y 266 and base + 10 to y 162, higher notes further up; notes outside the window
// stick to its edge. With base 62, note 61 is at the bottom and 72 at the top.
double ribbonY(double note, int base) noexcept {
    return 266.0 - 104.0 * clampUnit((note - (base - 1)) / 11.0);
}

PitchDerived derivePitch(const ViewState& view) noexcept {
    PitchDerived d;
    d.root = wrap12(view.targetMode == kClickLock ? view.clickNote : view.key);
    // Both the measured pitch and the published target must be plausible. The lower bound also
    // keeps the logarithm below away from zero and negative input.
    d.detectionValid =
        view.detectedHz > 45.f && view.detectedHz < 1600.f && view.shownTarget > 20.f;
    // Without a detection both notes rest on the root in octave 4, 60 to 71, so the displays have
    // a position to draw.
    const double restingNote = d.root + 60;
    d.detectedNote =
        d.detectionValid ? 69.0 + 12.0 * std::log2(view.detectedHz / 440.0) : restingNote;
    d.targetNote = d.detectionValid ? static_cast<double>(view.shownTarget) : restingNote;
    // The centre 0.5 means no shift and the ends mean 48 semitones either way: 0.625 gives +12.
    // Shifts that would print as 0.0 are made exactly zero.
    const double shift = (static_cast<double>(view.params[kParamPitch]) - 0.5) * 96.0;
    d.pitchShift = std::fabs(shift) < 0.05 ? 0.0 : shift;
    // In MIDI mode with no lead note the chain falls through to the key.
    if (view.targetMode == kMidiLive && view.leadMidiNote >= 0)
        d.highlighted = view.leadMidiNote % 12;
    else if (view.targetMode == kClickLock)
        d.highlighted = wrap12(view.clickNote);
    else
        d.highlighted = wrap12(view.key);
    d.minorScale = view.scale >= 2 && view.scale <= 5;
    d.hardTune = view.params[kParamHardTune];
    return d;
}

std::string pitchStatusText(const ViewState& view, const PitchDerived& d) {
    const bool smallShift = std::fabs(d.pitchShift) < 0.1;
    std::string text;
    if (view.targetMode != kMidiLive) {
        if (d.hardTune > 0.02) {
            text = smallShift
                       ? format("HARD TUNE %s (%d%%)", view.multibandTune ? "PUNCH" : "CLASSIC",
                                roundPercent(d.hardTune))
                       : format("HARD %d%%  |  SMART %sst", roundPercent(d.hardTune),
                                oneDecimal(d.pitchShift, true).c_str());
        } else if (view.targetMode == kClickLock) {
            text = "STEERED TARGET (CLICK LOCK)";
        } else if (smallShift) {
            text = "STEERED TARGET (SCALE LOCK)";
        } else {
            text = format("SMART VOCAL SHIFT (%s st)", oneDecimal(d.pitchShift, true).c_str());
        }
    } else if (view.heldCount >= 2) {
        text = format("MIDI LIVE CHORD (%d KEYS)", view.heldCount);
    } else {
        text = d.hardTune > 0.02 ? format("MIDI LIVE  |  HARD %d%%", roundPercent(d.hardTune))
                                 : std::string("LIVE MIDI TARGET STEERING");
    }
    if (view.liveMode)
        text += format("  |  LIVE %dms", view.latencyMs);
    return text;
}

std::string detectedNoteText(const ViewState& view, const PitchDerived& d) {
    if (d.detectionValid)
        return format("%s (%+dc)", noteName(d.detectedNote).c_str(),
                      roundHalfAway(view.shownCents));
    return format("READY (%s4)", pitchClassName(d.root));
}

std::string targetNoteText(const ViewState& view, const PitchDerived& d) {
    const bool midiLive = view.targetMode == kMidiLive;
    const bool leadPlaying = view.leadMidiNote >= 24;
    if (d.detectionValid) {
        // The shifted note is clamped to the range noteName accepts, so a large shift shows the
        // end note instead of "--".
        return noteName(clampTo(d.targetNote + d.pitchShift, 12.0, 120.0)) +
               (midiLive && leadPlaying ? " (MIDI)" : hardOrLocked(d));
    }
    if (midiLive && !leadPlaying)
        return "WAIT MIDI";
    // In MIDI mode a lead note of at least 24 is certain here, because the return above has taken
    // the other case.
    const double g = midiLive ? view.leadMidiNote : d.root + 60;
    return noteName(clampTo(g + d.pitchShift, 12.0, 120.0)) +
           (midiLive ? " (MIDI)" : hardOrLocked(d));
}

std::string hubLine1(const ViewState& view, const PitchDerived& d) {
    switch (view.targetMode) {
        case kClickLock:
            return pitchClassName(view.clickNote);
        case kMidiLive:
            return "MIDI";
        default:
            return format("%s%s", pitchClassName(view.key), d.minorScale ? "m" : "");
    }
}

std::string hubLine2(const ViewState& view, const PitchDerived& d) {
    switch (view.targetMode) {
        case kClickLock:
            return format("CLICK: %s4", pitchClassName(view.clickNote));
        case kMidiLive:
            if (view.leadMidiNote >= 24 && view.leadMidiNote <= 108)
                return "LOCK: " + noteName(view.leadMidiNote);
            return "PLAY KEY";
        default:
            // Any excluded note replaces the lock text, but only in this mode; click lock and MIDI
            // have returned already.
            if (view.excludeMask != 0)
                return "CUSTOM";
            return format("LOCK: %s4", pitchClassName(d.highlighted));
    }
}

std::string widenedText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // char may be signed, so without the cast bytes from 0x80 up could compare as negative and
        // take the ASCII branch.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // The top two bits go into the lead byte and the low six into the continuation byte:
            // 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string programSelectorText(const ViewState& view) {
    // The widened name is a temporary that lives until format returns, so its c_str stays valid
    // for the call. Long names are covered by format's second pass.
    return format("%s  (%s %s)  v", widenedText(view.programName).c_str(), pitchClassName(view.key),
                  scaleShortName(view.scale));
}

const char* scaleShortName(int scale) noexcept {
    // An unknown index gives an empty text rather than null, because the result is passed to a %s
    // conversion.
    if (scale < 0 || scale >= static_cast<int>(kScaleShortNames.size()))
        return "";
    return kScaleShortNames[static_cast<std::size_t>(scale)];
}

}  // namespace qv::editor
