// Source-filter singing voice: glottal pulses with aspiration noise, through a formant
// cascade, plus inhaled breath between phrases.
//
// Per sample, the pitch curve gives the f0, which is multiplied by a per-cycle jitter factor
// and drives the Rosenberg source. Jitter and shimmer are drawn once per glottal cycle, at
// the wrap, where the flow is closed and the change cannot click. The excitation is the flow
// derivative (lip radiation) at the current level, plus high-passed breath noise gated by the
// flow, since turbulence at the glottis is loudest while it is open; onsets are breathier.
// The formant cascade is updated every few samples from the vowel curve, with F1 kept above
// f0 the way singers tune it on high notes. Inhales are neutral-vowel noise in the gaps,
// added once the voiced path is known so that their level can be set relative to it. The sum
// is scaled to a -6 dBFS peak.
//
// The phase advance for a sample uses the pitch at the middle of the sample interval, so the
// accumulated phase follows the integral of the pitch curve to second order and the f0
// reported for a frame (the curve times the jitter factor of the cycle in progress) is the
// instantaneous f0 of the synthesised signal.
#include "tools/voice/voice_synth.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>

#include "tools/voice/breath_noise.h"
#include "tools/voice/formant_cascade.h"
#include "tools/voice/glottal_source.h"
#include "tools/voice/melody.h"
#include "tools/voice/prng.h"
#include "tools/voice/score_contours.h"

namespace qv::voice {
namespace {

constexpr double kPeakLevel = 0.5;  // -6.02 dBFS
constexpr int kFormantUpdateSamples = 8;
constexpr double kAspirationLevel = 3.0;  // held notes: HNR about 23 dB (female), 30 dB (male)
constexpr double kOnsetBreathSeconds = 0.15;
constexpr double kOnsetBreathBoost = 3.0;
constexpr double kInhaleLevelDb = -28.0;  // inhale peak re the voiced peak, amount 1
constexpr double kInhaleMaxSeconds = 0.35;
constexpr double kInhaleLeadSeconds = 0.03;  // silence between inhale and onset

struct Cycle {
    std::int64_t startSample = 0;
    double jitterFactor = 1.0;
};

std::string formatNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void requireRange(const char* name, double value, double low, double high) {
    if (!(value >= low && value <= high)) {
        throw std::invalid_argument(std::string(name) + " must be within " + formatNumber(low) +
                                    " .. " + formatNumber(high) + ", got " + formatNumber(value));
    }
}

void validate(const VoiceSettings& settings) {
    requireRange("sample rate (Hz)", settings.sampleRateHz, 8000.0, 192000.0);
    requireRange("duration (s)", settings.durationSeconds, 0.5, 600.0);
    requireRange("vibrato rate (Hz)", settings.vibratoRateHz, 2.0, 10.0);
    requireRange("vibrato depth (cents)", settings.vibratoDepthCents, 0.0, 100.0);
    requireRange("jitter (%)", settings.jitterPercent, 0.0, 2.0);
    requireRange("shimmer (%)", settings.shimmerPercent, 0.0, 20.0);
    requireRange("breath amount", settings.breathAmount, 0.0, 4.0);
    requireRange("detune (cents)", settings.maxDetuneCents, 0.0, 50.0);
    if (settings.range != VoiceRange::Male && settings.range != VoiceRange::Female &&
        settings.range != VoiceRange::Soprano) {
        throw std::invalid_argument("unknown voice range");
    }
}

GlottalShape glottalShape(VoiceRange range) {
    // Female voices, sopranos included, are typically more open and softer at closure.
    return range == VoiceRange::Male ? GlottalShape{0.40, 0.16} : GlottalShape{0.42, 0.20};
}

double midiToHz(double midi) {
    return 440.0 * std::exp2((midi - 69.0) / 12.0);
}

double peakOf(const std::vector<double>& signal) {
    double peak = 0.0;
    for (double x : signal) {
        peak = std::max(peak, std::fabs(x));
    }
    return peak;
}

// Voiced path: source, aspiration and tract. Records each glottal cycle's start and jitter.
std::vector<double> singPhrases(const VoiceSettings& settings, const ScoreContours& contours,
                                const Score& score, std::size_t sampleCount,
                                std::vector<Cycle>& cycles,
                                std::vector<std::size_t>& phraseFirstCycle) {
    const double fs = settings.sampleRateHz;
    std::vector<double> out(sampleCount, 0.0);
    GlottalSource source(glottalShape(settings.range));
    FormantCascade tract(fs);
    SplitMix64 cycleRng = SplitMix64::forStream(settings.seed, RandomStream::Cycles);
    BreathNoise noise(settings.seed, RandomStream::Aspiration, fs);
    const double jitterScale = settings.jitterPercent / 100.0;
    const double shimmerScale = settings.shimmerPercent / 100.0;
    const double aspiration = kAspirationLevel * settings.breathAmount;

    double jitter = 1.0;
    double shimmer = 1.0;
    auto beginCycle = [&](std::size_t sample) {
        jitter = 1.0 + jitterScale * cycleRng.triangular();
        shimmer = 1.0 + shimmerScale * cycleRng.triangular();
        cycles.push_back({static_cast<std::int64_t>(sample), jitter});
    };

    phraseFirstCycle.assign(score.phrases.size(), 0);
    int activePhrase = -1;
    for (std::size_t i = 0; i < sampleCount; ++i) {
        const double t = static_cast<double>(i) / fs;
        if (i % kFormantUpdateSamples == 0) {
            tract.setFormants(tuneToPitch(contours.formantsAt(t), midiToHz(contours.midiAt(t))));
        }
        const int phrase = contours.phraseAt(t);
        double excitation = 0.0;
        if (phrase >= 0) {
            if (phrase != activePhrase) {
                activePhrase = phrase;
                source.reset();
                phraseFirstCycle[static_cast<std::size_t>(phrase)] = cycles.size();
                beginCycle(i);
            }
            const double midTime = (static_cast<double>(i) + 0.5) / fs;
            const double f0Hz = midiToHz(contours.midiAt(midTime)) * jitter;
            const GlottalSample g = source.step(f0Hz / fs);
            const double sinceOnset =
                t - score.phrases[static_cast<std::size_t>(phrase)].startSeconds;
            const double breathiness =
                aspiration *
                (1.0 + kOnsetBreathBoost * (1.0 - smoothStep(sinceOnset / kOnsetBreathSeconds))) *
                (0.25 + 0.75 * std::clamp(g.flow, 0.0, 1.0));
            excitation =
                contours.levelAt(t) * (shimmer * g.slopePerCycle + breathiness * noise.next());
            if (g.cycleEnded) {
                beginCycle(i + 1);
            }
        } else {
            activePhrase = -1;
        }
        out[i] = tract.process(excitation);
    }
    return out;
}

// Breath drawn in before each phrase: noise through a neutral, wide-open tract. Calls
// sink(sample, value) in time order; the same settings always give the same values, which
// lets the caller measure the inhales in one pass and mix them in a second without storing
// them.
template <typename Sink>
void renderInhales(const VoiceSettings& settings, const Score& score, std::size_t sampleCount,
                   Sink&& sink) {
    const double fs = settings.sampleRateHz;
    BreathNoise noise(settings.seed, RandomStream::Inhale, fs);
    FormantCascade tract(fs);
    FormantSet open;
    open.frequencyHz = {500, 1500, 2500, 3500};
    open.bandwidthHz = {300, 400, 500, 600};
    tract.setFormants(open);

    double previousEnd = 0.0;
    for (const Phrase& p : score.phrases) {
        const double gapSeconds = p.startSeconds - previousEnd;
        previousEnd = p.endSeconds;
        const double lengthSeconds = std::min(kInhaleMaxSeconds, 0.6 * gapSeconds);
        if (lengthSeconds < 0.05) {
            continue;
        }
        const double endSeconds = p.startSeconds - kInhaleLeadSeconds;
        const double startSeconds = endSeconds - lengthSeconds;
        const auto first = static_cast<std::size_t>(std::ceil(startSeconds * fs));
        const auto last = std::min(sampleCount, static_cast<std::size_t>(endSeconds * fs));
        for (std::size_t i = first; i < last; ++i) {
            const double x = (static_cast<double>(i) / fs - startSeconds) / lengthSeconds;
            const double envelope = std::sin(std::numbers::pi * x);
            sink(i, envelope * envelope * tract.process(noise.next()));
        }
    }
}

double jitterAt(const std::vector<Cycle>& cycles, std::size_t firstCycle, std::int64_t sample) {
    auto it =
        std::upper_bound(cycles.begin() + static_cast<std::ptrdiff_t>(firstCycle), cycles.end(),
                         sample, [](std::int64_t s, const Cycle& c) { return s < c.startSample; });
    if (it != cycles.begin() + static_cast<std::ptrdiff_t>(firstCycle)) {
        --it;
    }
    return it->jitterFactor;
}

}  // namespace

F0RangeHz f0RangeHz(VoiceRange range) noexcept {
    return {midiToHz(lowestMidiNote(range)), midiToHz(highestMidiNote(range))};
}

SynthVoice synthesizeVoice(const VoiceSettings& settings) {
    validate(settings);
    const double fs = settings.sampleRateHz;
    const auto sampleCount = static_cast<std::size_t>(std::llround(settings.durationSeconds * fs));
    const Score score = composeScore(settings);
    const ScoreContours contours(score, settings.range, settings.vibratoDepthCents);

    std::vector<Cycle> cycles;
    std::vector<std::size_t> phraseFirstCycle;
    std::vector<double> mix =
        singPhrases(settings, contours, score, sampleCount, cycles, phraseFirstCycle);
    if (settings.breathAmount > 0.0) {
        double inhalePeak = 0.0;
        renderInhales(settings, score, sampleCount, [&](std::size_t, double x) {
            inhalePeak = std::max(inhalePeak, std::fabs(x));
        });
        if (inhalePeak > 0.0) {
            const double gain = peakOf(mix) * std::pow(10.0, kInhaleLevelDb / 20.0) *
                                settings.breathAmount / inhalePeak;
            renderInhales(settings, score, sampleCount,
                          [&](std::size_t i, double x) { mix[i] += gain * x; });
        }
    }

    SynthVoice voice;
    voice.sampleRateHz = fs;
    const double peak = peakOf(mix);
    const double scale = peak > 0.0 ? kPeakLevel / peak : 0.0;
    voice.samples.reserve(sampleCount);
    for (double x : mix) {
        voice.samples.push_back(static_cast<float>(x * scale));
    }

    const double lengthSeconds = static_cast<double>(sampleCount) / fs;
    for (std::size_t i = 0;; ++i) {
        F0Frame frame;
        frame.timeSeconds = static_cast<double>(i) * kF0HopSeconds;
        if (frame.timeSeconds >= lengthSeconds) {
            break;
        }
        const int phrase = contours.phraseAt(frame.timeSeconds);
        if (phrase >= 0) {
            const auto sample = static_cast<std::int64_t>(std::floor(frame.timeSeconds * fs));
            frame.voiced = true;
            frame.f0Hz =
                midiToHz(contours.midiAt(frame.timeSeconds)) *
                jitterAt(cycles, phraseFirstCycle[static_cast<std::size_t>(phrase)], sample);
        }
        voice.f0.push_back(frame);
    }
    voice.notes = score.notes;
    return voice;
}

}  // namespace qv::voice
