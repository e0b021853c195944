/*
 * Builds repeatable signals for the pitch tests, plus helpers that convert and store results. Both
 * tone generators append through addTone, which advances the caller's phase by reference;
 * steppedTone keeps one phase across its calls, so a pitch change causes no jump. Noise depends
 * only on its arguments.
 */
#include "test_signals.h"

#include <sndfile.h>

#include <cmath>
#include <numbers>

namespace qv::pitch_eval::test {
namespace {

void addTone(std::vector<float>& out, double f0Hz, double sampleRateHz, std::size_t count,
             const std::vector<double>& amplitudes, double& phase) {
    const double step = 2 * std::numbers::pi * f0Hz / sampleRateHz;
    for (std::size_t i = 0; i < count; ++i) {
        double x = 0;
        for (std::size_t k = 0; k < amplitudes.size(); ++k) {
            // The start phase is multiplied too: with phase 0.3 the second harmonic starts at 0.6.
            x += amplitudes[k] * std::sin(static_cast<double>(k + 1) * phase);
        }
        out.push_back(static_cast<float>(x));
        // Wrapping by a full turn leaves integer harmonics unchanged and keeps the sine argument
        // small in long tones.
        phase = std::fmod(phase + step, 2 * std::numbers::pi);
    }
}

}  // namespace

std::vector<float> harmonicTone(double f0Hz, double sampleRateHz, double seconds,
                                const std::vector<double>& amplitudes, double phase) {
    std::vector<float> out;
    addTone(out, f0Hz, sampleRateHz, static_cast<std::size_t>(seconds * sampleRateHz), amplitudes,
            phase);
    return out;
}

std::vector<float> whiteNoise(std::size_t count, double amplitude, std::uint64_t seed) {
    std::vector<float> out(count);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (float& x : out) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits fit a double exactly, so unit can be 0 but stays below 1.
        const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;  // 0 .. 1
        x = static_cast<float>(amplitude * (2 * unit - 1));
    }
    return out;
}

std::vector<float> steppedTone(const std::vector<double>& f0sHz, double sampleRateHz,
                               double stepSeconds, const std::vector<double>& amplitudes) {
    std::vector<float> out;
    double phase = 0.3;
    for (double f0 : f0sHz) {
        addTone(out, f0, sampleRateHz, static_cast<std::size_t>(stepSeconds * sampleRateHz),
                amplitudes, phase);
    }
    return out;
}

double centsBetween(double estimateHz, double referenceHz) {
    // Positive when the estimate is high: 440 against 220 gives 1200. Both inputs must be
    // positive.
    return 1200 * std::log2(estimateHz / referenceHz);
}

std::vector<TruthFrame> truthOf(const std::vector<voice::F0Frame>& track) {
    std::vector<TruthFrame> truth;
    truth.reserve(track.size());
    for (const voice::F0Frame& f : track) {
        truth.push_back({f.timeSeconds, f.f0Hz, f.voiced});
    }
    return truth;
}

bool writeWav(const std::string& path, const std::vector<float>& interleaved, int channels,
              double sampleRateHz) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRateHz);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    // libsndfile counts frames here, not samples: 7 samples in 2 channels give 3 frames. channels
    // must not be zero.
    const auto frames =
        static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
    const bool written = sf_writef_float(file, interleaved.data(), frames) == frames;
    // Closing comes first in the condition, so the handle is released even after a short write.
    return sf_close(file) == 0 && written;
}

}  // namespace qv::pitch_eval::test
