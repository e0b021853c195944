/*
 * Turns input and output sample buffers into delays, an impulse response, a magnitude response and
 * a ripple figure. The delay searches score integer lags one by one and refine the winner with a
 * parabola through its neighbours, while the two response measurements go through the radix-2
 * transform and divide by the input's energy or spectrum. Samples there are read through a lookup
 * that yields zero outside the buffer, so a window shifted by a lag may run past either end.
 * Nothing is kept between calls: the caller carries results onward, as when a magnitude response
 * goes on to the ripple measure.
 */
#include "alignment_measures.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace qv::test {
namespace {

constexpr double kPi = 3.141592653589793;
using Complex = std::complex<double>;

// In-place radix-2 transform; the size is a power of two.
void fft(std::vector<Complex>& a, bool inverse) {
    const std::size_t n = a.size();
    // j counts along with i but with its bits mirrored, the inner loop carrying from the top bit
    // downwards. For n = 8, i = 1 gives j = 4 and i = 3 gives j = 6.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Each pair comes up twice, as (i, j) and as (j, i); without this test the second visit
        // would undo the first swap.
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Each pass merges neighbouring transforms of length len / 2 into one of length len, which
    // works in place only because the input is already in bit-reversed order.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = (inverse ? 2.0 : -2.0) * kPi / static_cast<double>(len);
        const Complex step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            Complex w(1.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const Complex u = a[i + k];
                const Complex v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
    // Only the inverse is scaled, so a forward pass followed by an inverse one gives back the
    // original values.
    if (inverse) {
        for (Complex& c : a) c /= static_cast<double>(n);
    }
}

// Doubles up from 1, so 0 and 1 both give 1 and 4800 gives 8192.
std::size_t powerOfTwoAtLeast(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// The index is signed so that callers can subtract offsets freely; anything before the start or
// past the end counts as silence.
double at(const std::vector<float>& v, long i) {
    return i >= 0 && i < static_cast<long>(v.size()) ? v[static_cast<std::size_t>(i)] : 0.0;
}

// Offset of the extremum of the parabola through (-1, a), (0, b), (1, c).
double parabolicOffset(double a, double b, double c) {
    // This is the curvature; at zero the points lie on a line and there is no extremum to find.
    // For (1, 0, 3) it is 4, and the offset is 0.5 * (1 - 3) / 4 = -0.25.
    const double d = a - 2.0 * b + c;
    if (d == 0.0)
        return 0.0;
    // The clamp keeps the refined lag within half a sample of the integer one that won the search.
    return std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
}

}  // namespace

double dipLag(const std::vector<float>& y, const Dip& dip, double sampleRateHz, long maxLag) {
    // The weight is 1 over the dip's silent core and falls to 0 over its ramps: the core
    // sums come from running sums of the energy, the ramps are added one by one.
    const long half = dip.length / 2 + 1;
    // Grows outwards from the centre while the gain is exactly zero, so the core spans 2 * core +
    // 1 samples, all of weight 1.
    long core = 0;
    while (core + 1 <= half && dipGain(dip, core + 1, sampleRateHz) == 0.0) ++core;
    std::vector<long> rampOffsets;
    std::vector<double> rampWeights;
    for (long k = -half; k <= half; ++k) {
        const double w = 1.0 - dipGain(dip, k, sampleRateHz);
        if (std::labs(k) > core && w > 0.0) {
            rampOffsets.push_back(k);
            rampWeights.push_back(w);
        }
    }
    // Leftmost sample that lag 0 can touch; the running sums start here rather than at the start
    // of y.
    const long first = dip.centre - half;
    std::vector<double> running(static_cast<std::size_t>(maxLag + 2 * half + 2), 0.0);
    // running[i] holds the energy of the first i samples from first on, so the difference of two
    // entries is the energy of the stretch between them, whatever its length.
    for (std::size_t i = 1; i < running.size(); ++i) {
        const double s = at(y, first + static_cast<long>(i) - 1);
        running[i] = running[i - 1] + s * s;
    }
    std::vector<double> energy(static_cast<std::size_t>(maxLag + 1));
    for (long lag = 0; lag <= maxLag; ++lag) {
        // With half = 10, core = 6 and lag = 3 this is 7, and running[20] - running[7] covers the
        // 13 core samples. The largest index, at lag = maxLag, still fits the array because core
        // never exceeds half.
        const long lo = dip.centre + lag - core - first;  // index into the running sums
        double e = running[static_cast<std::size_t>(lo + 2 * core + 1)] -
                   running[static_cast<std::size_t>(lo)];
        for (std::size_t r = 0; r < rampOffsets.size(); ++r) {
            const double s = at(y, dip.centre + lag + rampOffsets[r]);
            e += rampWeights[r] * s * s;
        }
        energy[static_cast<std::size_t>(lag)] = e;
    }
    // On a tie the smallest lag wins, so an entirely silent y gives 0.
    const auto best = std::min_element(energy.begin(), energy.end()) - energy.begin();
    // At either end of the range one neighbour is missing, so the lag stays an integer.
    if (best == 0 || best == maxLag)
        return static_cast<double>(best);
    return static_cast<double>(best) +
           parabolicOffset(energy[best - 1], energy[best], energy[best + 1]);
}

std::vector<double> dipLags(const std::vector<float>& y, const std::vector<Dip>& dips,
                            double sampleRateHz, long fromSample, long maxLag) {
    std::vector<double> lags;
    for (const Dip& d : dips) {
        // Dips too close to the end of y are dropped as well: past the end at() returns zeros,
        // which the search would take for the silence it looks for. The result can therefore be
        // shorter than dips, and its indices need not match.
        if (d.centre >= fromSample && d.centre + maxLag + d.length < static_cast<long>(y.size()))
            lags.push_back(dipLag(y, d, sampleRateHz, maxLag));
    }
    return lags;
}

// Takes a copy because sorting reorders it. An even count averages the middle two, so {9, 1, 4, 2}
// gives 3, and an empty list gives NaN.
double median(std::vector<double> values) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t m = values.size() / 2;
    return values.size() % 2 == 1 ? values[m] : 0.5 * (values[m - 1] + values[m]);
}

double correlationLag(const std::vector<float>& x, const std::vector<float>& y, long from, long to,
                      long lagLo, long lagHi, double* peak) {
    // The energy of x is the same for every lag, whereas that of y is summed again for each one
    // because its window moves. Dividing by both keeps a louder stretch of y from winning on level
    // alone.
    double xx = 0.0;
    for (long n = from; n < to; ++n) xx += at(x, n) * at(x, n);
    std::vector<double> r;
    for (long lag = lagLo; lag <= lagHi; ++lag) {
        double xy = 0.0;
        double yy = 0.0;
        for (long n = from; n < to; ++n) {
            const double s = at(y, n + lag);
            xy += at(x, n) * s;
            yy += s * s;
        }
        // Silence on either side scores 0 instead of dividing by zero; if every lag scores 0, the
        // result is lagLo.
        r.push_back(xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0);
    }
    // The search goes by signed value, so an inverted copy of x does not count as a peak. The
    // range must hold at least one lag.
    const auto best = std::max_element(r.begin(), r.end()) - r.begin();
    // This is the value at the best integer lag, taken before the parabola refines the position.
    if (peak != nullptr)
        *peak = r[static_cast<std::size_t>(best)];
    double lag = static_cast<double>(lagLo + best);
    if (best > 0 && best + 1 < static_cast<long>(r.size()))
        lag += parabolicOffset(r[best - 1], r[best], r[best + 1]);
    return lag;
}

Whitened whiten(const std::vector<float>& x, const std::vector<float>& y, long from, long to) {
    constexpr int kOrder = 32;
    std::vector<double> r(kOrder + 1);
    // Autocorrelation of x inside the window only: n starts at from + k so that n - k never
    // reaches back before from.
    for (int k = 0; k <= kOrder; ++k) {
        for (long n = from + k; n < to; ++n)
            r[static_cast<std::size_t>(k)] += at(x, n) * at(x, n - k);
    }
    r[0] *= 1.0 + 1e-9;  // a touch of white noise keeps the recursion stable
    // Levinson-Durbin: a[0] = 1, prediction error filter coefficients a[1..order].
    std::vector<double> a(kOrder + 1, 0.0);
    a[0] = 1.0;
    double error = r[0];
    // Each round raises the filter order by one. Leaving out the noise term, r = {1, 0.9} gives k
    // = -0.9, a[1] = -0.9 and an error of 0.19 after the first. A silent window has zero error, so
    // the loop is skipped and the filter passes signals through unchanged.
    for (int i = 1; i <= kOrder && error > 0.0; ++i) {
        double acc = r[static_cast<std::size_t>(i)];
        for (int j = 1; j < i; ++j)
            acc += a[static_cast<std::size_t>(j)] * r[static_cast<std::size_t>(i - j)];
        const double k = -acc / error;
        // The update pairs a[j] with a[i - j], so it needs the old values; working on a alone
        // would read entries already changed.
        const std::vector<double> previous = a;
        for (int j = 1; j < i; ++j)
            a[static_cast<std::size_t>(j)] += k * previous[static_cast<std::size_t>(i - j)];
        a[static_cast<std::size_t>(i)] = k;
        error *= 1.0 - k * k;
    }
    // Runs over the whole buffer, not just [from, to), so sample indices stay valid afterwards.
    // Both signals get the same filter, which leaves the delay between them alone.
    auto filter = [&a](const std::vector<float>& v) {
        std::vector<float> out(v.size());
        for (long n = 0; n < static_cast<long>(v.size()); ++n) {
            double acc = 0.0;
            for (int k = 0; k <= kOrder; ++k) acc += a[static_cast<std::size_t>(k)] * at(v, n - k);
            out[static_cast<std::size_t>(n)] = static_cast<float>(acc);
        }
        return out;
    };
    return {filter(x), filter(y)};
}

std::vector<double> impulseResponse(const std::vector<float>& x, const std::vector<float>& y,
                                    long from, long maxLag) {
    const long count = static_cast<long>(std::min(x.size(), y.size())) - from;
    // The transform correlates circularly. Padding with zeros beyond count + maxLag keeps the
    // start of y from wrapping round into the lags that are read out.
    const std::size_t n = powerOfTwoAtLeast(static_cast<std::size_t>(count + maxLag + 1));
    std::vector<Complex> a(n);
    std::vector<Complex> b(n);
    double energy = 0.0;
    for (long i = 0; i < count; ++i) {
        a[static_cast<std::size_t>(i)] = at(x, from + i);
        b[static_cast<std::size_t>(i)] = at(y, from + i);
        energy += at(x, from + i) * at(x, from + i);
    }
    fft(a, false);
    fft(b, false);
    // The conjugate on the input side makes this a correlation, with a delay of y showing up at a
    // positive lag; without it the product would be a convolution.
    for (std::size_t k = 0; k < n; ++k) a[k] = std::conj(a[k]) * b[k];
    fft(a, true);
    std::vector<double> h(static_cast<std::size_t>(maxLag + 1));
    for (long lag = 0; lag <= maxLag; ++lag)
        h[static_cast<std::size_t>(lag)] = a[static_cast<std::size_t>(lag)].real() / energy;
    return h;
}

MagnitudeResponse magnitudeResponse(const std::vector<float>& x, const std::vector<float>& y,
                                    long from, long to, long lag, double sampleRateHz) {
    // Makes the bins about 10 Hz wide or finer, so that each 20 Hz band gets some: 48000 Hz gives
    // 8192 points and bins of 5.86 Hz.
    const std::size_t n = powerOfTwoAtLeast(static_cast<std::size_t>(sampleRateHz / 10.0));
    std::vector<double> window(n);
    for (std::size_t i = 0; i < n; ++i)
        window[i] =
            0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n));
    std::vector<Complex> sxy(n / 2 + 1);
    std::vector<double> sxx(n / 2 + 1);
    std::vector<Complex> a(n);
    std::vector<Complex> b(n);
    // Segments overlap by half, and a tail shorter than n is left out. If not even one segment
    // fits, the response comes back empty.
    for (long start = from; start + static_cast<long>(n) <= to; start += static_cast<long>(n / 2)) {
        for (std::size_t i = 0; i < n; ++i) {
            a[i] = window[i] * at(x, start + static_cast<long>(i));
            b[i] = window[i] * at(y, start + static_cast<long>(i) + lag);
        }
        fft(a, false);
        fft(b, false);
        for (std::size_t k = 0; k <= n / 2; ++k) {
            // Summed as complex numbers, so parts of y unrelated to x tend to cancel over the
            // segments. The window's gain and the number of segments drop out in the later
            // division by sxx.
            sxy[k] += std::conj(a[k]) * b[k];
            sxx[k] += std::norm(a[k]);
        }
    }
    const double binHz = sampleRateHz / static_cast<double>(n);
    MagnitudeResponse out;
    for (double lo = 0.0; lo + 20.0 < 0.45 * sampleRateHz; lo += 20.0) {
        double power = 0.0;
        int bins = 0;
        // Bands are half-open, so no bin is counted twice. At 48000 Hz the band from 20 to 40 Hz
        // takes bins 4 to 6, at 23.4, 29.3 and 35.2 Hz.
        for (auto k = static_cast<std::size_t>(std::ceil(lo / binHz));
             static_cast<double>(k) * binHz < lo + 20.0 && k <= n / 2; ++k) {
            if (sxx[k] > 0.0) {
                power += std::norm(sxy[k] / sxx[k]);
                ++bins;
            }
        }
        if (bins == 0)
            continue;
        out.hz.push_back(lo + 10.0);
        // The mean is taken over power, hence the factor 10; the tiny term keeps the logarithm
        // finite at -300 dB for a band with no output.
        out.db.push_back(10.0 * std::log10(power / bins + 1e-30));
    }
    return out;
}

double combRippleDb(const MagnitudeResponse& r, double loHz, double hiHz, double* worstHz) {
    // These starting values give way to the first band in range. With no band between loHz and
    // hiHz the result is -2e9 and worstHz is left untouched.
    double highest = -1e9;
    double lowest = 1e9;
    for (std::size_t i = 0; i < r.hz.size(); ++i) {
        const double f = r.hz[i];
        if (f < loHz || f > hiHz)
            continue;
        // Least-squares parabola through the bands around f, in a local frequency variable;
        // the steep low cut below the range stays out of the fit.
        const double halfWidth = std::max(100.0, f * (std::pow(2.0, 1.0 / 6.0) - 1.0));
        double m[3][4] = {};
        for (std::size_t j = 0; j < r.hz.size(); ++j) {
            const double u = (r.hz[j] - f) / halfWidth;
            if (std::fabs(u) > 1.0 || r.hz[j] < 0.7 * loHz)
                continue;
            const double p[3] = {1.0, u, u * u};
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) m[a][b] += p[a] * p[b];
                m[a][3] += p[a] * r.db[j];
            }
        }
        for (int c = 0; c < 3; ++c) {  // Gauss-Jordan on the 3 x 3 normal equations
            for (int a = 0; a < 3; ++a) {
                if (a == c)
                    continue;
                // Taken before the row is changed, since the loop below overwrites m[a][c] with
                // zero.
                const double k = m[a][c] / m[c][c];
                for (int b = 0; b < 4; ++b) m[a][b] -= k * m[c][b];
            }
        }
        // Elimination leaves a diagonal matrix, so this quotient is the constant term, which is
        // the fitted level at f itself because u is 0 there.
        const double residual = r.db[i] - m[0][3] / m[0][0];
        highest = std::max(highest, residual);
        if (residual < lowest) {
            lowest = residual;
            if (worstHz != nullptr)
                *worstHz = f;
        }
    }
    return highest - lowest;
}

// The result has the length of the shorter channel and is not halved, so two equal channels come
// out at twice the level.
std::vector<float> monoSum(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<float> out(std::min(left.size(), right.size()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = left[i] + right[i];
    return out;
}

}  // namespace qv::test
