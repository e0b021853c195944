/*
 * Builds the signals and time marks for the alignment tests. The vowel is synthesised sample by
 * sample in double precision, then scaled and faded in a second pass, because its peak is known
 * only after the first. Dips are multiplied into a finished signal, and their positions are
 * returned so that a test can look for them in the output. Noise comes from a seeded integer
 * generator, so a seed repeats the same signal.
 */
#include "alignment_signals.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "tools/voice/formant_cascade.h"
#include "tools/voice/glottal_source.h"
#include "tools/voice/vowel_formants.h"

namespace qv::test {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// Maps the generator's full 32-bit range onto -1..1 by hand, because the standard distributions
// may give different values from one library to another.
double unitNoise(std::mt19937& rng) {
    return 2.0 * static_cast<double>(rng()) / 4294967295.0 - 1.0;
}

// One RBJ high-pass section.
struct Section {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // Dividing every coefficient by a0 here spares process() the division.
    Section(double rate, double hz, double q) {
        const double w = kTwoPi * hz / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = (1.0 + std::cos(w)) / 2.0 / a0;
        b1 = -(1.0 + std::cos(w)) / a0;
        b2 = b0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }
    // The last two inputs and outputs carry over between calls, so a section serves one signal,
    // fed in order.
    double process(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

}  // namespace

std::vector<float> sungVowel(const VowelSettings& s) {
    const auto count = static_cast<std::size_t>(s.seconds * s.sampleRateHz);
    voice::GlottalSource source(voice::GlottalShape{});
    voice::FormantCascade tract(s.sampleRateHz);
    const voice::VoiceRange range =
        s.f0Hz < 180.0 ? voice::VoiceRange::Male : voice::VoiceRange::Female;
    tract.setFormants(voice::tuneToPitch(voice::vowelFormants(voice::Vowel::A, range), s.f0Hz));
    std::mt19937 rng(s.seed);
    std::vector<double> y(count);
    double peak = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / s.sampleRateHz;
        const double cents = s.vibratoCents * std::sin(kTwoPi * 5.3 * t);
        // 1200 cents make an octave: 12 cents above 220 Hz is about 221.5 Hz.
        const double f0 = s.f0Hz * std::pow(2.0, cents / 1200.0);
        const voice::GlottalSample g = source.step(f0 / s.sampleRateHz);
        y[i] = tract.process(g.slopePerCycle + s.breath * unitNoise(rng));
        // The first 50 ms do not count towards the peak, so the start-up of the filters cannot set
        // the level. The signal must last longer than that, since peak is a divisor below.
        if (t > 0.05)
            peak = std::max(peak, std::fabs(y[i]));
    }
    std::vector<float> out(count);
    const double fadeSamples = 0.02 * s.sampleRateHz;
    for (std::size_t i = 0; i < count; ++i) {
        const double fade = std::min(1.0, static_cast<double>(i) / fadeSamples);
        out[i] = static_cast<float>(s.peak / peak * fade * y[i]);
    }
    return out;
}

// Note 69 gives 440 Hz and note 57 gives 220 Hz; 100 cents equal one note.
double noteHz(double midiNote, double cents) {
    return 440.0 * std::pow(2.0, (midiNote + cents / 100.0 - 69.0) / 12.0);
}

// At 48 kHz a dip of 240 samples has ramps of 48: the gain is 0 up to 72 samples from the centre,
// 0.5 at 96 and 1 from 120 on.
double dipGain(const Dip& dip, long k, double sampleRateHz) {
    const double ramp = 0.001 * sampleRateHz;
    const double half = 0.5 * static_cast<double>(dip.length);
    const double fromEdge = half - std::fabs(static_cast<double>(k));  // > 0 inside
    if (fromEdge <= 0.0)
        return 1.0;
    if (fromEdge >= ramp)
        return 0.0;
    return 0.5 + 0.5 * std::cos(kPi * fromEdge / ramp);
}

// The first dip must lie far enough in that half its length plus one sample fits before its
// centre.
std::vector<Dip> cutDips(std::vector<float>& signal, double sampleRateHz, double firstSeconds,
                         double periodMs, double dipMs) {
    std::vector<Dip> dips;
    const long length = std::lround(dipMs * 0.001 * sampleRateHz);
    const long size = static_cast<long>(signal.size());
    double at = firstSeconds * sampleRateHz;
    for (int k = 0;; ++k) {
        const long centre = std::lround(at);
        if (centre + length >= size)
            break;
        const Dip dip{centre, length};
        // The extra sample on each side covers odd lengths; dipGain returns 1 there, so nothing
        // outside the dip changes.
        for (long j = -length / 2 - 1; j <= length / 2 + 1; ++j) {
            signal[static_cast<std::size_t>(centre + j)] *=
                static_cast<float>(dipGain(dip, j, sampleRateHz));
        }
        dips.push_back(dip);
        // For the first dip this is 0.1 * sin(0.7), about 0.064, which stretches 150 ms to about
        // 159.7 ms.
        const double vary = 0.1 * std::sin(2.3 * k + 0.7);
        at += (1.0 + vary) * periodMs * 0.001 * sampleRateHz;
    }
    return dips;
}

std::vector<float> whiteNoise(std::size_t count, double amplitude, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<float> out(count);
    for (float& x : out) x = static_cast<float>(amplitude * unitNoise(rng));
    return out;
}

void highPass(std::vector<float>& signal, double sampleRateHz, double cutoffHz) {
    // A section's gain at the cutoff equals its Q, so the pair gives 0.541 * 1.307 = 0.707, the -3
    // dB point of a Butterworth filter. Changing one Q alone loses that response.
    Section first(sampleRateHz, cutoffHz, 0.54119610);
    Section second(sampleRateHz, cutoffHz, 1.30656296);
    for (float& x : signal) x = static_cast<float>(second.process(first.process(x)));
}

}  // namespace qv::test
