// The delay of the lead voice, measured from the audio, against the latency the plug-in
// reports to the host (initialDelay), through the built module at 44.1, 48 and 96 kHz in
// the studio and live modes.
//
// A sustained sung vowel has 5 ms silences cut into it every ~110 ms; each silence is
// found again in the output (the lag of least energy under the silence's shape) and the
// median over the silences is the lead's delay. It must lie within 1 ms of the reported
// latency whatever the correction or shift does. Where the lead is not shifted at all
// the cross-correlation of output and input (both whitened), searched within less than a
// period of the silences' lag, must peak within 1 sample of it. A shift or hard tune that ends must
// leave the lead at the reported latency again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "alignment_measures.h"
#include "alignment_rig.h"
#include "alignment_signals.h"

namespace qv::test {
namespace {

constexpr double kFirstDipSeconds = 0.5;
constexpr double kDipPeriodMs = 110.0;
constexpr double kDipMs = 5.0;  // the silences cutDips cuts by default
constexpr double kMaxLagSeconds = 0.08;

struct LeadCase {
    const char* name;
    bool plainLead;  // on top of plainLeadParameters(); false: program 0 as it loads
    std::vector<ParameterValue> extra;
    double f0Hz;
    bool unshifted;      // the lead plays at ratio 1
    double ratio = 1.0;  // the lead's playback ratio
};

std::vector<LeadCase> leadCases() {
    using namespace param;
    return {
        {"correction off", true, {}, noteHz(57), true},
        {"Pitch +7", true, {{kPitch, pitchValue(7)}}, noteHz(57), false, std::exp2(7.0 / 12.0)},
        {"Pitch -5", true, {{kPitch, pitchValue(-5)}}, noteHz(57), false, std::exp2(-5.0 / 12.0)},
        {"HrdTune 1, sung 40 c sharp", true, {{kHardTune, 1.f}}, noteHz(57, 40), false},
        {"HrdTune 1, sung 35 c flat", true, {{kHardTune, 1.f}}, noteHz(55, -35), false},
        {"program 0", false, {}, noteHz(57), false},
    };
}

struct Measured {
    int reported = -1;
    int reportedAfter = -1;
    double dipMedian = NAN;  // samples
    double dipMin = NAN;
    double dipMax = NAN;
    int dipCount = 0;
    double fine = NAN;  // correlation lag, samples
    double finePeak = 0.0;
};

// Renders the vowel with its silences and measures the lead's delay from fromSeconds on.
Measured measureLead(const Mode& mode, const RenderSettings& base, double f0Hz, double seconds,
                     double fromSeconds, bool unshifted) {
    VowelSettings vowel;
    vowel.sampleRateHz = mode.rateHz;
    vowel.seconds = seconds;
    vowel.f0Hz = f0Hz;
    std::vector<float> input = sungVowel(vowel);
    const std::vector<Dip> dips = cutDips(input, mode.rateHz, kFirstDipSeconds, kDipPeriodMs);

    RenderSettings s = base;
    s.sampleRateHz = mode.rateHz;
    s.liveMode = mode.live;
    const Rendered r = renderThrough(s, input);
    Measured m;
    m.reported = r.latencySamples;
    m.reportedAfter = r.latencyAfterSamples;
    if (r.left.empty())
        return m;
    const std::vector<float> out = monoSum(r.left, r.right);
    const long maxLag = std::lround(kMaxLagSeconds * mode.rateHz);
    const long from = std::lround(fromSeconds * mode.rateHz);
    std::vector<double> lags = dipLags(out, dips, mode.rateHz, from, maxLag);
    m.dipCount = static_cast<int>(lags.size());
    if (lags.empty())
        return m;
    m.dipMedian = median(lags);
    m.dipMin = *std::min_element(lags.begin(), lags.end());
    m.dipMax = *std::max_element(lags.begin(), lags.end());
    if (unshifted) {
        const long coarse = std::lround(m.dipMedian);
        const long reach = std::lround(0.4 * mode.rateHz / f0Hz);
        const long to = static_cast<long>(input.size()) - maxLag;
        const Whitened w = whiten(input, out, from, to);
        m.fine = correlationLag(w.x, w.y, from, to, coarse - reach, coarse + reach, &m.finePeak);
    }
    return m;
}

std::string describe(const Measured& m, double rateHz) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "reported %d samples (%.2f ms); lead measured from %d silences: median %.1f "
                  "(%.2f ms), range %.1f..%.1f; off by %+.1f samples (%+.2f ms)",
                  m.reported, toMs(m.reported, rateHz), m.dipCount, m.dipMedian,
                  toMs(m.dipMedian, rateHz), m.dipMin, m.dipMax, m.dipMedian - m.reported,
                  toMs(m.dipMedian - m.reported, rateHz));
    std::string out = text;
    if (!std::isnan(m.fine)) {
        std::snprintf(text, sizeof text,
                      "; correlation peak %.2f at lag %.2f (off by %+.2f samples)", m.finePeak,
                      m.fine, m.fine - m.reported);
        out += text;
    }
    return out;
}

// A silence read at ratio f lasts dipMs / f in the output, so where its centre lies can be
// told only to within half the difference: that much is added to the 1 ms.
void expectAtReportedLatency(const Measured& m, double rateHz, const std::string& what,
                             double ratio = 1.0) {
    ASSERT_GT(m.dipCount, 5) << what;
    EXPECT_EQ(m.reportedAfter, m.reported) << what << ": the latency changed while playing";
    const double toleranceMs = 1.0 + 0.5 * kDipMs * std::fabs(1.0 / ratio - 1.0);
    EXPECT_TRUE(std::fabs(toMs(m.dipMedian - m.reported, rateHz)) <= toleranceMs)
        << what << ", lead not within " << toleranceMs << " ms: " << describe(m, rateHz);
    if (!std::isnan(m.fine)) {
        EXPECT_TRUE(std::fabs(m.fine - m.reported) <= 1.0)
            << what << ", unshifted lead not within 1 sample: " << describe(m, rateHz);
    }
}

RenderSettings settingsFor(const LeadCase& c) {
    RenderSettings s;
    s.modulePath = QV_PLUGIN_PATH;
    if (c.plainLead)
        s.parameters = plainLeadParameters();
    s.parameters.insert(s.parameters.end(), c.extra.begin(), c.extra.end());
    return s;
}

class LeadDelay : public ::testing::TestWithParam<Mode> {};

TEST_P(LeadDelay, EqualsTheReportedLatency) {
    const Mode mode = GetParam();
    for (const LeadCase& c : leadCases()) {
        // A shifted lead sweeps about a period around its centre, so each silence lands at
        // its own lag: six seconds give some forty of them for the median.
        const Measured m = measureLead(mode, settingsFor(c), c.f0Hz, 6.0, 0.6, c.unshifted);
        const std::string what = modeName(mode) + ", " + c.name;
        std::printf("%-44s %s\n", what.c_str(), describe(m, mode.rateHz).c_str());
        expectAtReportedLatency(m, mode.rateHz, what, c.ratio);
    }
}

// Hard tune or a shift for two seconds, then back to zero: half a second later the lead
// plays at ratio 1 again and must be back at the reported latency, to the sample.
TEST_P(LeadDelay, ReturnsToTheReportedLatencyAfterAShiftEnds) {
    using namespace param;
    const Mode mode = GetParam();
    const long switchFrame = std::lround(2.0 * mode.rateHz);
    const struct {
        const char* name;
        int index;
        float on, off;
        double f0Hz;
    } cases[] = {
        {"Pitch +7 then 0", kPitch, pitchValue(7), pitchValue(0), noteHz(57)},
        {"HrdTune 1 then 0, sung 40 c sharp", kHardTune, 1.f, 0.f, noteHz(57, 40)},
    };
    for (const auto& c : cases) {
        RenderSettings s;
        s.modulePath = QV_PLUGIN_PATH;
        s.parameters = plainLeadParameters();
        s.parameters.push_back({c.index, c.on});
        s.changes.push_back({switchFrame, c.index, c.off});
        const Measured m = measureLead(mode, s, c.f0Hz, 3.6, 2.5, true);
        const std::string what = modeName(mode) + ", " + c.name;
        std::printf("%-44s %s\n", what.c_str(), describe(m, mode.rateHz).c_str());
        expectAtReportedLatency(m, mode.rateHz, what);
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndModes, LeadDelay,
                         ::testing::Values(Mode{44100.0, false}, Mode{44100.0, true},
                                           Mode{48000.0, false}, Mode{48000.0, true},
                                           Mode{96000.0, false}, Mode{96000.0, true}),
                         [](const ::testing::TestParamInfo<Mode>& p) {
                             return std::to_string(static_cast<int>(p.param.rateHz)) +
                                    (p.param.live ? "Live" : "Studio");
                         });

}  // namespace
}  // namespace qv::test
