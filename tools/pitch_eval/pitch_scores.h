// Scoring an f0 estimate against a ground-truth track.
//
// Every truth frame is paired with the estimate frame nearest to truth time + offsetSeconds,
// provided that lies within half the estimate's hop (the median spacing of its frames); truth
// frames without a partner are left out of every figure. Over the pairs:
//   framesCompared     pairs found
//   voicedTruth        pairs whose truth frame is voiced
//   pitchFrames        pairs voiced in both, where error = 1200 log2(f_est / (ratio * f_true))
//   grossErrors        pitch frames with |error| > grossErrorCents
//   grossErrorRate     grossErrors / pitchFrames
//   medianCents        median |error| over the pitch frames that are not gross errors
//   p95Cents           95th percentile of the same; percentiles interpolate linearly between
//                      the sorted values (rank q * (n - 1))
//   voicingRecall      voiced-truth pairs the estimate calls voiced / voicedTruth
//   falseVoicingRate   unvoiced-truth pairs the estimate calls voiced / unvoiced-truth pairs
// Gross errors are kept out of the median and percentile so that one octave slip does not
// hide how accurate the rest is; grossErrorRate reports them separately. A figure with a
// zero denominator is NaN. Rates are fractions (0 .. 1), not percent.
//
// Threads: reentrant. Allocates.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/pitch_eval/yin_estimator.h"

namespace qv::pitch_eval {

struct TruthFrame {
    double timeSeconds = 0;
    double f0Hz = 0;  // > 0 when voiced; ignored otherwise
    bool voiced = false;
};

struct ScoreOptions {
    // Expected f_est / f_true, > 0: 2.0 when the audio measured was shifted up an octave.
    double ratio = 1.0;
    // How much later the estimated audio is than the truth, e.g. a plug-in's latency; any sign.
    double offsetSeconds = 0.0;
    double grossErrorCents = 50.0;  // > 0
};

struct PitchScores {
    std::size_t framesCompared = 0;
    std::size_t voicedTruth = 0;
    std::size_t pitchFrames = 0;
    std::size_t grossErrors = 0;
    double grossErrorRate = 0;
    double medianCents = 0;
    double p95Cents = 0;
    double voicingRecall = 0;
    double falseVoicingRate = 0;
};

// estimate must be in time order (as estimatePitch() returns it); truth in any order. Throws
// std::invalid_argument for options outside the ranges above or estimate out of order.
PitchScores scorePitch(const std::vector<PitchFrame>& estimate,
                       const std::vector<TruthFrame>& truth, const ScoreOptions& options = {});

}  // namespace qv::pitch_eval
