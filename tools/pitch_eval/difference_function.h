// The YIN difference function d(tau) = sum_k (x[a_k] - x[a_k + tau])^2 of one frame, with
// every lag's pairs centred on the same sample.
//
// Plain YIN compares a window that starts at a fixed sample with a copy delayed by tau, so the
// instant it describes moves with the lag by up to half the longest period (10 ms at 50 Hz).
// On a vibrato that shift is several cents. Here the window of lag tau starts floor(tau / 2)
// samples earlier, which keeps the midpoint of every pair on the frame centre (within half a
// sample), so d(tau) over all lags describes one instant and the frame time is the centre.
//
// Moving the centre by h samples adds h terms at the front of every lag's window and removes h
// at the back: 2 * h * maxLag operations instead of windowSamples * maxLag for a fresh sum.
// Sums are kept in double and rebuilt from scratch every kSlidesPerRebuild moves, so rounding
// left behind by loud passages cannot pile up and mask a quiet one.
#pragma once

#include <cstddef>
#include <vector>

namespace qv::pitch_eval {

class DifferenceFunction {
public:
    // samples: count samples of mono audio, read as zero outside [0, count). windowSamples is
    // the number of pairs per lag (even, >= 2); lags 0 .. maxLag are kept. Copies the audio
    // (twice, as float) and allocates; the object owns everything it reads afterwards.
    DifferenceFunction(const float* samples, std::size_t count, std::size_t windowSamples,
                       std::size_t maxLag);

    // Makes values() describe the frame centred on sample centre, 0 <= centre < count (0 when
    // count is 0); frames near the ends see zeros beyond the audio. Throws std::out_of_range
    // otherwise. Short forward moves slide; a backward move or a jump of half a window or more
    // starts afresh. Does not allocate.
    void moveTo(long long centre);

    // d(0) .. d(maxLag) of the current frame, d(0) == 0. Valid until the next moveTo().
    const std::vector<double>& values() const { return values_; }

    // Sum of squares of the windowSamples samples centred on the current frame.
    double windowEnergy() const;

private:
    static constexpr int kSlidesPerRebuild = 32;
    static constexpr std::size_t kLanes = 4;  // lags per vector operation
    static constexpr std::size_t kBlock = 4;  // pair positions per pass over the lags

    using Float4 = float __attribute__((vector_size(4 * sizeof(float))));
    using Double4 = double __attribute__((vector_size(4 * sizeof(double))));

    // Adds (or subtracts) (pair difference)^2 for pair positions first .. first + count - 1 of
    // every lag, position p standing for the pair (p - floor(tau / 2), p + ceil(tau / 2)).
    void accumulate(long long first, std::size_t count, bool add);
    template <bool Add>
    void accumulateAs(long long first, std::size_t count);
    // Pair positions paddedPosition .. + Positions - 1, counted in forward_.
    template <bool Add, std::size_t Positions>
    void addPositions(std::size_t paddedPosition);
    void rebuild();

    std::size_t window_;
    std::size_t maxLag_;
    std::size_t count_;
    std::size_t pad_;
    std::vector<float> forward_;   // the audio with pad_ zeros either side
    std::vector<float> reversed_;  // forward_ back to front, so both operands run forwards
    std::vector<double> even_;     // d(2u) at index u, then unused lanes up to a whole vector
    std::vector<double> odd_;      // d(2u + 1) at index u, likewise
    std::vector<double> values_;
    long long centre_ = 0;
    bool valid_ = false;
    int slides_ = 0;
};

}  // namespace qv::pitch_eval
