// Seeded pseudo-random numbers for the synthetic voice.
//
// SplitMix64 (Steele, Lea and Flood, 2014) is a 64-bit Weyl counter passed through a strong
// integer mixer. It is tiny, statistically good enough for audio noise and melodies, and
// uses integer arithmetic only, so a seed gives the same sequence everywhere. The standard
// <random> distributions are implementation-defined and would not.
//
// Each part of the voice draws from its own stream, so that changing, say, the jitter
// setting leaves the melody untouched.
#pragma once

#include <cstdint>

namespace qv::voice {

enum class RandomStream : std::uint64_t { Melody = 1, Cycles = 2, Aspiration = 3, Inhale = 4 };

class SplitMix64 {
public:
    explicit constexpr SplitMix64(std::uint64_t state) noexcept : state_(state) {}

    // Independent generator for one part of the voice.
    static constexpr SplitMix64 forStream(std::uint64_t seed, RandomStream stream) noexcept {
        SplitMix64 mixer(seed ^ (static_cast<std::uint64_t>(stream) * 0xD1B54A32D192ED03ull));
        return SplitMix64(mixer.next());
    }

    constexpr std::uint64_t next() noexcept {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // [0, 1) with 53 random bits.
    double uniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    double uniform(double low, double high) noexcept { return low + (high - low) * uniform(); }

    // [0, count) for count > 0; the modulo bias is far below anything audible.
    int below(int count) noexcept {
        return static_cast<int>(next() % static_cast<std::uint64_t>(count));
    }

    // Zero mean, unit variance, bounded to +-sqrt(6): a sum of two uniforms is cheap, smooth
    // enough for noise and, unlike a Gaussian, can never produce a wild outlier.
    double triangular() noexcept { return (uniform() + uniform() - 1.0) * kSqrt6; }

    static constexpr double kSqrt6 = 2.449489742783178;

private:
    std::uint64_t state_;
};

}  // namespace qv::voice
