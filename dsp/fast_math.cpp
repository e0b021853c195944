// The Hann table and the one-pole coefficient.
//
// How: the table is evaluated at compile time with a Taylor series for cos, after folding
// every angle into [0, pi/2] by the symmetries of cos; there the series reaches double
// precision in 20 terms, and the fold makes the entries at 0, 1/4, 1/2 and 3/4 of the
// cycle come out exactly 0, 1/2, 1 and 1/2. Why at compile time: a constant-initialised
// table needs no start-up code, no lock and no first-use check on the audio thread, and
// cannot be read before it is ready from any thread.
#include "dsp/fast_math.h"

#include <numbers>

namespace qv::dsp {
namespace {

constexpr double cosSeries(double x) {
    const double x2 = x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n <= 20; ++n) {
        term *= -x2 / static_cast<double>((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

// cos(2 pi k / segments) for 0 <= k <= segments.
constexpr double cosOfIndex(int k, int segments) {
    if (2 * k > segments)
        k = segments - k;  // cos(2 pi - x) = cos(x)
    if (4 * k <= segments)
        return cosSeries(2.0 * std::numbers::pi * k / segments);
    return -cosSeries(2.0 * std::numbers::pi * (segments / 2 - k) / segments);  // cos(pi - x)
}

constexpr std::array<float, detail::kHannSegments + 1> makeHannValues() {
    std::array<float, detail::kHannSegments + 1> values{};
    for (int i = 0; i <= detail::kHannSegments; ++i) {
        values[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 * (1.0 - cosOfIndex(i, detail::kHannSegments)));
    }
    return values;
}

}  // namespace

constinit const std::array<float, detail::kHannSegments + 1> detail::kHannValues = makeHannValues();

double onePoleCoeff(double sampleRateHz, double timeSeconds) noexcept {
    const double samples = sampleRateHz * timeSeconds;
    if (!(samples > 0.0))
        return 1.0;
    return -std::expm1(-1.0 / samples);  // 1 - exp(..) without cancellation for long times
}

}  // namespace qv::dsp
