// High-passed, rate-normalised noise; see the header for why it is shaped this way.
//
// Each section is y[n] = p (y[n-1] + x[n] - x[n-1]) with p = exp(-2 pi fc / fs): a zero at DC
// and a pole that puts the corner near fc for any fc well below Nyquist.
#include "tools/voice/breath_noise.h"

#include <cmath>
#include <numbers>

namespace qv::voice {
namespace {

constexpr double kCornerHz = 1200.0;
constexpr double kReferenceRateHz = 44100.0;

}  // namespace

BreathNoise::BreathNoise(std::uint64_t seed, RandomStream stream, double sampleRateHz) noexcept
    : rng_(SplitMix64::forStream(seed, stream)),
      scale_(std::sqrt(sampleRateHz / kReferenceRateHz)),
      pole_(std::exp(-2.0 * std::numbers::pi * kCornerHz / sampleRateHz)) {}

double BreathNoise::next() noexcept {
    double x = scale_ * rng_.triangular();
    for (HighPass& section : sections_) {
        const double y = pole_ * (section.y1 + x - section.x1);
        section.x1 = x;
        section.y1 = y;
        x = y;
    }
    return x;
}

}  // namespace qv::voice
