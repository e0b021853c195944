// YIN, frame by frame (see yin_estimator.h for the frame layout):
//   1. d(tau), the difference function, with lag windows centred on the frame centre.
//   2. d'(tau) = d(tau) * tau / sum_{j=1..tau} d(j), the cumulative mean normalised difference,
//      which is 1 on average and dips towards 0 at multiples of the period.
//   3. The first lag in range where d' falls below the threshold, followed down to the bottom
//      of its dip; failing that, the global minimum in range. Taking the first dip rather
//      than the deepest is what keeps YIN off the octave below.
//   3b. (octaveCheckRatio > 0) The one addition to the published method. The first-dip rule
//      reads an octave high when a dominant second harmonic's dip alone passes the threshold;
//      on the project's synthetic voices that cost up to a fifth of a take's frames (a low
//      "o"). A much deeper dip at 2, 3 or 4 times the lag, within 4 %, is taken instead.
//   4. The bottom of the dip refined by a parabola through the raw d(tau) and its neighbours:
//      d' is tilted by its normalisation and would bias the period, d is not.
// A minimum on the edge of the lag range that is not a dip (the curve keeps falling beyond the
// edge) means the f0 lies outside the range: the frame is unvoiced rather than clamped.
#include "tools/pitch_eval/yin_estimator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "tools/pitch_eval/difference_function.h"

namespace qv::pitch_eval {
namespace {

constexpr std::size_t kMultiplesChecked = 4;
constexpr double kTrustedDepth = 0.25;  // of the threshold

struct LagRange {
    std::size_t shortest = 0;
    std::size_t longest = 0;
};

struct Candidate {
    double periodSamples = 0;  // 0: no dip inside the range
    double aperiodicity = 1;
};

void require(bool condition, const char* message) {
    if (!condition) {
        throw std::invalid_argument(std::string("estimatePitch: ") + message);
    }
}

// cmnd[tau] for tau = 0 .. d.size() - 1.
void normalise(const std::vector<double>& d, std::vector<double>& cmnd) {
    cmnd[0] = 1.0;
    double sum = 0;
    for (std::size_t tau = 1; tau < d.size(); ++tau) {
        sum += d[tau];
        cmnd[tau] = sum > 0 ? d[tau] * static_cast<double>(tau) / sum : 1.0;
    }
}

// Vertex offset of the parabola through (-1, a), (0, b), (1, c), in -1 .. 1.
double vertexOffset(double a, double b, double c) {
    const double curvature = a - 2 * b + c;
    if (curvature <= 0) {
        return 0;
    }
    return std::clamp(0.5 * (a - c) / curvature, -1.0, 1.0);
}

// A dip at a multiple of tau (2, 3 or 4 times) that is much deeper than the one at tau means
// tau was a strong harmonic; returns that multiple's lag, or tau.
std::size_t deeperMultiple(const std::vector<double>& cmnd, std::size_t tau, LagRange range,
                           double ratio) {
    for (std::size_t multiple = 2; multiple <= kMultiplesChecked; ++multiple) {
        const std::size_t centre = multiple * tau;
        const std::size_t reach = std::max(multiple, centre / 25);
        if (centre - reach > range.longest) {
            break;
        }
        std::size_t best = centre - reach;
        for (std::size_t t = best + 1; t <= std::min(centre + reach, range.longest); ++t) {
            if (cmnd[t] < cmnd[best]) {
                best = t;
            }
        }
        if (cmnd[best] < ratio * cmnd[tau] && cmnd[best - 1] >= cmnd[best] &&
            cmnd[best + 1] >= cmnd[best]) {
            return best;
        }
    }
    return tau;
}

// Steps 3 and 4 over lags range.shortest .. range.longest; d and cmnd reach one lag further,
// and range.shortest >= 2, so every lag has neighbours on both sides.
Candidate pickPeriod(const std::vector<double>& d, const std::vector<double>& cmnd, LagRange range,
                     const YinOptions& options) {
    std::size_t tau = 0;
    for (std::size_t t = range.shortest; t <= range.longest; ++t) {
        if (cmnd[t] < options.threshold) {
            while (t < range.longest && cmnd[t + 1] < cmnd[t]) {
                ++t;
            }
            tau = t;
            break;
        }
    }
    // A dip already this deep is a confident period: two voice cycles that repeat better than
    // one (jitter that happens to alternate) must not turn it into the octave below.
    const double trusted = options.threshold * kTrustedDepth;
    if (tau != 0 && options.octaveCheckRatio > 0) {
        for (std::size_t before = 0; before != tau && cmnd[tau] >= trusted;) {
            before = tau;
            tau = deeperMultiple(cmnd, tau, range, options.octaveCheckRatio);
        }
    }
    if (tau == 0) {
        tau = range.shortest;
        for (std::size_t t = range.shortest + 1; t <= range.longest; ++t) {
            if (cmnd[t] < cmnd[tau]) {
                tau = t;
            }
        }
    }
    Candidate result;
    const double a = cmnd[tau - 1];
    const double b = cmnd[tau];
    const double c = cmnd[tau + 1];
    result.aperiodicity = std::max(0.0, b - 0.25 * (a - c) * vertexOffset(a, b, c));
    if (a < b || c < b) {
        return result;  // the curve falls on past the edge of the range
    }
    // The raw d can bottom out a sample away from d'; follow it down before interpolating.
    std::size_t bottom = tau;
    for (int step = 0; step < 2; ++step) {
        if (bottom > 1 && d[bottom - 1] < d[bottom]) {
            --bottom;
        } else if (bottom + 2 < d.size() && d[bottom + 1] < d[bottom]) {
            ++bottom;
        }
    }
    result.periodSamples =
        static_cast<double>(bottom) + vertexOffset(d[bottom - 1], d[bottom], d[bottom + 1]);
    return result;
}

struct FrameResult {
    long long centre = 0;
    Candidate candidate;
    double rmsDbfs = -999;
};

}  // namespace

std::vector<PitchFrame> estimatePitch(const float* samples, std::size_t count, double sampleRateHz,
                                      const YinOptions& options) {
    require(sampleRateHz >= 1000 && sampleRateHz <= 768000, "sample rate outside 1000..768000 Hz");
    require(options.hopSeconds > 0, "hop must be positive");
    require(options.minF0Hz > 0 && options.maxF0Hz > options.minF0Hz,
            "f0 range must be positive and increasing");
    require(options.maxF0Hz <= sampleRateHz / 4, "highest f0 above a quarter of the sample rate");
    require(options.threshold > 0 && options.threshold <= 1, "threshold outside (0, 1]");
    require(options.voicingThreshold > 0 && options.voicingThreshold <= 1,
            "voicing threshold outside (0, 1]");
    require(options.octaveCheckRatio >= 0 && options.octaveCheckRatio <= 1,
            "octave check ratio outside 0..1");
    require(options.frameSamples > 0 || options.frameSeconds > 0, "frame length must be positive");

    LagRange lags;
    lags.shortest = static_cast<std::size_t>(std::floor(sampleRateHz / options.maxF0Hz));
    lags.longest = static_cast<std::size_t>(std::ceil(sampleRateHz / options.minF0Hz));
    const double frameLength = options.frameSamples > 0
                                   ? static_cast<double>(options.frameSamples)
                                   : std::round(options.frameSeconds * sampleRateHz);
    const double windowLength = frameLength - static_cast<double>(lags.longest);
    require(windowLength >= static_cast<double>(lags.longest) / 2 && windowLength >= 2,
            "frame too short for the lowest f0: the window must be half the longest lag");
    const auto window = static_cast<std::size_t>(windowLength) / 2 * 2;

    if (count == 0) {
        return {};
    }
    std::vector<FrameResult> frames;
    DifferenceFunction difference(samples, count, window, lags.longest + 1);
    std::vector<double> cmnd(lags.longest + 2);
    for (std::size_t i = 0;; ++i) {
        const auto centre =
            std::llround(static_cast<double>(i) * options.hopSeconds * sampleRateHz);
        if (centre >= static_cast<long long>(count)) {
            break;
        }
        difference.moveTo(centre);
        normalise(difference.values(), cmnd);
        FrameResult frame;
        frame.centre = centre;
        frame.candidate = pickPeriod(difference.values(), cmnd, lags, options);
        const double meanSquare = difference.windowEnergy() / static_cast<double>(window);
        frame.rmsDbfs = meanSquare > 0 ? 10 * std::log10(meanSquare) : -999.0;
        frames.push_back(frame);
    }

    if (options.bestLocalEstimate) {
        // Compare with the first-pass neighbours only, so the result does not depend on the
        // order frames are revisited in.
        const std::vector<FrameResult> firstPass = frames;
        const auto reach = static_cast<long long>(lags.longest / 2);
        std::size_t from = 0;
        for (FrameResult& frame : frames) {
            while (firstPass[from].centre < frame.centre - reach) {
                ++from;
            }
            const FrameResult* best = nullptr;
            for (std::size_t j = from; j < firstPass.size(); ++j) {
                const FrameResult& other = firstPass[j];
                if (other.centre > frame.centre + reach) {
                    break;
                }
                if (other.candidate.periodSamples > 0 &&
                    (best == nullptr ||
                     other.candidate.aperiodicity < best->candidate.aperiodicity)) {
                    best = &other;
                }
            }
            if (best == nullptr || best->candidate.aperiodicity >= frame.candidate.aperiodicity) {
                continue;
            }
            const double period = best->candidate.periodSamples;
            if (std::abs(frame.candidate.periodSamples - period) <= 0.2 * period) {
                continue;
            }
            LagRange near;
            near.shortest =
                std::max(lags.shortest, static_cast<std::size_t>(std::ceil(0.8 * period)));
            near.longest =
                std::min(lags.longest, static_cast<std::size_t>(std::floor(1.2 * period)));
            if (near.shortest >= near.longest) {
                continue;
            }
            difference.moveTo(frame.centre);  // backwards: a fresh sum, as exact as any
            normalise(difference.values(), cmnd);
            const Candidate again = pickPeriod(difference.values(), cmnd, near, options);
            if (again.periodSamples > 0) {
                frame.candidate = again;
            }
        }
    }

    std::vector<PitchFrame> result;
    result.reserve(frames.size());
    for (const FrameResult& frame : frames) {
        PitchFrame out;
        out.timeSeconds = static_cast<double>(frame.centre) / sampleRateHz;
        out.aperiodicity = frame.candidate.aperiodicity;
        out.voiced = frame.candidate.periodSamples > 0 &&
                     frame.candidate.aperiodicity < options.voicingThreshold &&
                     frame.rmsDbfs > options.silenceFloorDbfs;
        out.f0Hz = out.voiced ? sampleRateHz / frame.candidate.periodSamples : 0.0;
        result.push_back(out);
    }
    return result;
}

}  // namespace qv::pitch_eval
