// See difference_function.h for the centred lag windows and the sliding update.
//
// The inner loops run over lags with the pair position fixed. Pairs are (x[p - u], x[p + u])
// for the even lag 2u and (x[p - u], x[p + u + 1]) for the odd lag 2u + 1; reading x[p - u] from
// a reversed copy makes both operands contiguous and ascending, so four lags go through one
// vector operation (GCC vector extensions; four floats fill one SSE2 register), and each
// lag's sum has its own accumulator with no dependency chain. Four pair positions share one
// load and store of the sums. Each squared difference is formed in float (relative error
// ~1e-7, far below anything a period estimate can see) and summed in double; a term that is
// added on one slide and removed on a later one is computed identically both times, so the
// sliding sums stay exact up to double rounding.
#include "tools/pitch_eval/difference_function.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qv::pitch_eval {
namespace {

// Unaligned vector load.
template <typename Vector, typename Scalar>
void load(Vector& to, const Scalar* from) {
    std::memcpy(&to, from, sizeof to);
}

std::size_t roundUp(std::size_t n, std::size_t multiple) {
    return (n + multiple - 1) / multiple * multiple;
}

}  // namespace

DifferenceFunction::DifferenceFunction(const float* samples, std::size_t count,
                                       std::size_t windowSamples, std::size_t maxLag)
    : window_(windowSamples),
      maxLag_(maxLag),
      count_(count),
      pad_(windowSamples / 2 + maxLag / 2 + kLanes + kBlock + 2),
      even_(roundUp(maxLag / 2 + 1, kLanes)),
      odd_(roundUp((maxLag + 1) / 2, kLanes)),
      values_(maxLag + 1) {
    if (windowSamples < 2 || windowSamples % 2 != 0) {
        throw std::invalid_argument("difference function window must be even and at least 2");
    }
    forward_.assign(count + 2 * pad_, 0.0f);
    std::copy(samples, samples + count, forward_.begin() + static_cast<std::ptrdiff_t>(pad_));
    reversed_.assign(forward_.rbegin(), forward_.rend());
}

void DifferenceFunction::moveTo(long long centre) {
    if (centre < 0 || centre >= static_cast<long long>(std::max<std::size_t>(count_, 1))) {
        throw std::out_of_range("difference function frame centre outside the audio");
    }
    const long long half = static_cast<long long>(window_ / 2);
    const long long step = centre - centre_;
    if (valid_ && step >= 0 && step < half && slides_ < kSlidesPerRebuild) {
        accumulate(centre_ + half, static_cast<std::size_t>(step), true);
        accumulate(centre_ - half, static_cast<std::size_t>(step), false);
        centre_ = centre;
        ++slides_;
    } else {
        centre_ = centre;
        rebuild();
    }
    for (std::size_t tau = 0; tau <= maxLag_; ++tau) {
        // A slide can leave -1e-17 where 0 belongs.
        values_[tau] = std::max(tau % 2 == 0 ? even_[tau / 2] : odd_[tau / 2], 0.0);
    }
    values_[0] = 0.0;
}

double DifferenceFunction::windowEnergy() const {
    const long long first = centre_ - static_cast<long long>(window_ / 2);
    double energy = 0;
    for (std::size_t k = 0; k < window_; ++k) {
        const double x = forward_[static_cast<std::size_t>(first + static_cast<long long>(k) +
                                                           static_cast<long long>(pad_))];
        energy += x * x;
    }
    return energy;
}

void DifferenceFunction::rebuild() {
    std::fill(even_.begin(), even_.end(), 0.0);
    std::fill(odd_.begin(), odd_.end(), 0.0);
    accumulate(centre_ - static_cast<long long>(window_ / 2), window_, true);
    valid_ = true;
    slides_ = 0;
}

void DifferenceFunction::accumulate(long long first, std::size_t count, bool add) {
    if (add) {
        accumulateAs<true>(first, count);
    } else {
        accumulateAs<false>(first, count);
    }
}

template <bool Add>
void DifferenceFunction::accumulateAs(long long first, std::size_t count) {
    const auto p0 = static_cast<std::size_t>(first + static_cast<long long>(pad_));
    std::size_t k = 0;
    for (; k + kBlock <= count; k += kBlock) {
        addPositions<Add, kBlock>(p0 + k);
    }
    for (; k < count; ++k) {
        addPositions<Add, 1>(p0 + k);
    }
}

template <bool Add, std::size_t Positions>
void DifferenceFunction::addPositions(std::size_t p) {
    const float* back = reversed_.data() + (forward_.size() - 1 - p);  // back[j] == x[p - j]
    const float* ahead = forward_.data() + p;                          // ahead[j] == x[p + j]
    const auto addTo = [&](std::vector<double>& sumsVector, std::size_t oddShift) {
        double* const sums = sumsVector.data();
        const std::size_t lags = sumsVector.size();
        for (std::size_t u = 0; u < lags; u += kLanes) {
            Double4 sum;
            load(sum, sums + u);
#pragma GCC unroll 8
            for (std::size_t k = 0; k < Positions; ++k) {
                // Pair position p + k: x[p + k - u] against x[p + k + u (+ 1)].
                Float4 behind;
                Float4 later;
                load(behind, back + u - k);
                load(later, ahead + u + k + oddShift);
                const Float4 diff = behind - later;
                const Double4 square = __builtin_convertvector(diff * diff, Double4);
                if constexpr (Add) {
                    sum += square;
                } else {
                    sum -= square;
                }
            }
            std::memcpy(sums + u, &sum, sizeof sum);
        }
    };
    addTo(even_, 0);
    addTo(odd_, 1);
}

}  // namespace qv::pitch_eval
