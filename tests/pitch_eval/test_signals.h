// Signals with a known f0 for the pitch reference tests, and helpers to read results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/pitch_eval/pitch_scores.h"
#include "tools/pitch_eval/yin_estimator.h"
#include "tools/voice/voice_synth.h"

namespace qv::pitch_eval::test {

// sum_k amplitudes[k] * sin(2 pi (k + 1) f0 t + phase), phase-continuous across f0 changes:
// f0Hz(t) is sampled per sample. Peak is not normalised.
std::vector<float> harmonicTone(double f0Hz, double sampleRateHz, double seconds,
                                const std::vector<double>& amplitudes, double phase = 0.3);

// Deterministic uniform white noise in -amplitude .. amplitude.
std::vector<float> whiteNoise(std::size_t count, double amplitude, std::uint64_t seed);

// Concatenated steady tones, each stepSeconds long, phase-continuous.
std::vector<float> steppedTone(const std::vector<double>& f0sHz, double sampleRateHz,
                               double stepSeconds, const std::vector<double>& amplitudes);

double centsBetween(double estimateHz, double referenceHz);

std::vector<TruthFrame> truthOf(const std::vector<voice::F0Frame>& track);

// Writes a 32-bit float WAV; channels are interleaved frames. Returns false on failure.
bool writeWav(const std::string& path, const std::vector<float>& interleaved, int channels,
              double sampleRateHz);

}  // namespace qv::pitch_eval::test
