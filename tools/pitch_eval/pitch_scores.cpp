// Scoring (definitions in pitch_scores.h). The match tolerance comes from the estimate's own
// frame spacing so that a coarser or finer estimate hop needs no extra option; the median
// spacing ignores the odd irregular step where a hop rounds to a whole number of samples.
#include "tools/pitch_eval/pitch_scores.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace qv::pitch_eval {
namespace {

// Scoring runs as one pass over the truth frames: each is shifted by the offset, matched to an
// estimate frame and sorted into voicing counters, gross errors or a list of small errors. The
// rates and percentiles are derived only after that pass. nearestFrame does a binary search, so
// scorePitch checks the time order first, and percentile expects the errors already sorted. Empty
// inputs flow through to NaN figures rather than exceptions.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double ratioOf(std::size_t part, std::size_t whole) {
    return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : kNaN;
}

// sorted ascending, q in 0 .. 1.
double percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) {
        return kNaN;
    }
    // Five values at q = 0.95 give rank 3.8, which is four fifths of the way from sorted[3] to
    // sorted[4].
    const double rank = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(rank));
    // The clamp keeps the upper index valid when the rank lands on the last element, as it does
    // for a single value.
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double fraction = rank - static_cast<double>(below);
    return sorted[below] + fraction * (sorted[above] - sorted[below]);
}

double halfHopSeconds(const std::vector<PitchFrame>& estimate) {
    if (estimate.size() < 2) {
        return std::numeric_limits<double>::infinity();  // one frame: it is the nearest
    }
    std::vector<double> steps;
    steps.reserve(estimate.size() - 1);
    for (std::size_t i = 1; i < estimate.size(); ++i) {
        steps.push_back(estimate[i].timeSeconds - estimate[i - 1].timeSeconds);
    }
    // A full sort is not needed for one order statistic. With an even number of steps this takes
    // the upper of the two middle ones, e.g. the third smallest of four.
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                     steps.end());
    return 0.5 * steps[steps.size() / 2];
}

// Index of the estimate frame nearest to timeSeconds; estimate is non-empty and sorted.
std::size_t nearestFrame(const std::vector<PitchFrame>& estimate, double timeSeconds) {
    const auto after =
        std::lower_bound(estimate.begin(), estimate.end(), timeSeconds,
                         [](const PitchFrame& frame, double t) { return frame.timeSeconds < t; });
    if (after == estimate.begin()) {
        return 0;
    }
    if (after == estimate.end()) {
        return estimate.size() - 1;
    }
    const auto before = after - 1;
    // The strict comparison gives a tie to the earlier frame.
    const bool afterIsNearer = after->timeSeconds - timeSeconds < timeSeconds - before->timeSeconds;
    return static_cast<std::size_t>((afterIsNearer ? after : before) - estimate.begin());
}

}  // namespace

PitchScores scorePitch(const std::vector<PitchFrame>& estimate,
                       const std::vector<TruthFrame>& truth, const ScoreOptions& options) {
    // Written as a negated comparison so that NaN is rejected too.
    if (!(options.ratio > 0) || !std::isfinite(options.ratio)) {
        throw std::invalid_argument("scorePitch: ratio must be positive");
    }
    if (!(options.grossErrorCents > 0) || !std::isfinite(options.offsetSeconds)) {
        throw std::invalid_argument("scorePitch: gross error bound or offset out of range");
    }
    // Equal times pass; only a step backwards is refused.
    for (std::size_t i = 1; i < estimate.size(); ++i) {
        if (estimate[i].timeSeconds < estimate[i - 1].timeSeconds) {
            throw std::invalid_argument("scorePitch: estimate frames out of time order");
        }
    }
    PitchScores scores;
    std::size_t unvoicedTruth = 0;
    std::size_t falselyVoiced = 0;
    std::vector<double> errors;
    if (!estimate.empty()) {
        // A hair over half a hop, so that a truth frame exactly midway still finds a partner.
        const double tolerance = halfHopSeconds(estimate) * (1 + 1e-9);
        for (const TruthFrame& t : truth) {
            const double when = t.timeSeconds + options.offsetSeconds;
            const PitchFrame& e = estimate[nearestFrame(estimate, when)];
            // Truth frames before the first or after the last estimate frame still get a nearest
            // index, so this distance check is what drops them.
            if (!(std::abs(e.timeSeconds - when) <= tolerance)) {
                continue;
            }
            ++scores.framesCompared;
            // Requiring a positive f0 as well as the flag keeps the logarithm below finite.
            const bool truthVoiced = t.voiced && t.f0Hz > 0;
            const bool estimateVoiced = e.voiced && e.f0Hz > 0;
            if (!truthVoiced) {
                ++unvoicedTruth;
                falselyVoiced += estimateVoiced ? 1 : 0;
                continue;
            }
            ++scores.voicedTruth;
            if (!estimateVoiced) {
                continue;
            }
            ++scores.pitchFrames;
            // With ratio 2, a truth of 220 Hz and an estimate of 446 Hz compare as 446 / 440,
            // about 23 cents.
            const double cents = std::abs(1200 * std::log2(e.f0Hz / (options.ratio * t.f0Hz)));
            if (cents > options.grossErrorCents) {
                ++scores.grossErrors;
            } else {
                errors.push_back(cents);
            }
        }
    }
    std::sort(errors.begin(), errors.end());
    scores.grossErrorRate = ratioOf(scores.grossErrors, scores.pitchFrames);
    scores.medianCents = percentile(errors, 0.5);
    scores.p95Cents = percentile(errors, 0.95);
    // pitchFrames counts pairs voiced on both sides, so it is also the numerator of the recall.
    scores.voicingRecall = ratioOf(scores.pitchFrames, scores.voicedTruth);
    scores.falseVoicingRate = ratioOf(falselyVoiced, unvoicedTruth);
    return scores;
}

}  // namespace qv::pitch_eval
