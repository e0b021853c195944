// Delay and response measurements on rendered audio, for the time-alignment tests. They
// look only at the input and output samples, never at the plug-in's state.
//
// - Dip lag: where a silence cut into the input reappears in the output. The lag is the
//   one at which the output, weighted by the depth of the dip, holds the least energy;
//   a shifted voice that shortens or smears the silence still has its quietest point
//   where the read position passed the silence. Unambiguous up to the search range.
// - Correlation lag: the peak of the input-output cross-correlation in a lag range,
//   refined to a fraction of a sample; exact, but periodic on a voice, so it is only
//   searched within less than a period of the dip lag. Both signals first go through the
//   same whitening filter (linear prediction of the input), so that the peak is the main
//   tap of the path's impulse response: on a raw vowel the phase that a filter such as
//   the low cut gives the strong low harmonics would move it by a sample or two.
// - Impulse response: the cross-correlation of the output with a white-noise input,
//   divided by the input's energy.
// - Magnitude response: Welch's averaged cross-spectrum over the input's spectrum (H1),
//   and its comb ripple: the spread of the response around a parabola fitted over a
//   third of an octave (at least 200 Hz) about each band, so the smooth tone shaping of
//   the wet path drops out while a comb, whose teeth are narrower than the fit, stays.
#pragma once

#include <cstddef>
#include <vector>

#include "alignment_signals.h"

namespace qv::test {

// Fractional lag in [0, maxLag] of one dip in y.
double dipLag(const std::vector<float>& y, const Dip& dip, double sampleRateHz, long maxLag);

// Lags of every dip whose centre lies at or after fromSample.
std::vector<double> dipLags(const std::vector<float>& y, const std::vector<Dip>& dips,
                            double sampleRateHz, long fromSample, long maxLag);

double median(std::vector<double> values);

// Fractional lag of the largest normalised correlation sum_n x[n] y[n + lag] over
// n in [from, to), for integer lags in [lagLo, lagHi]. peak receives the normalised value.
double correlationLag(const std::vector<float>& x, const std::vector<float>& y, long from, long to,
                      long lagLo, long lagHi, double* peak = nullptr);

// x and y through the inverse of an all-pole model of x over [from, to) (order 32).
struct Whitened {
    std::vector<float> x, y;
};
Whitened whiten(const std::vector<float>& x, const std::vector<float>& y, long from, long to);

// h[lag] for lag 0..maxLag, from x and y starting at from.
std::vector<double> impulseResponse(const std::vector<float>& x, const std::vector<float>& y,
                                    long from, long maxLag);

struct MagnitudeResponse {
    std::vector<double> hz;  // band centres, every 20 Hz
    std::vector<double> db;
};

// H1 of y[n + lag] against x[n] over n in [from, to), in 20 Hz bands.
MagnitudeResponse magnitudeResponse(const std::vector<float>& x, const std::vector<float>& y,
                                    long from, long to, long lag, double sampleRateHz);

// Peak-to-notch of the detrended response between loHz and hiHz, in dB; worstHz
// receives where the deepest notch lies.
double combRippleDb(const MagnitudeResponse& response, double loHz, double hiHz,
                    double* worstHz = nullptr);

// Left plus right.
std::vector<float> monoSum(const std::vector<float>& left, const std::vector<float>& right);

}  // namespace qv::test
