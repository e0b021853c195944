// Time alignment through the built module, as a host relies on it: whatever passes the
// input through unprocessed passes it at the reported latency, so that switching Bypass
// or DryWet never moves the track in time; and the output does not depend on the host's
// block size at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "alignment_rig.h"
#include "alignment_signals.h"
#include "tools/voice/voice_synth.h"

namespace qv::test {
namespace {

// Bypass on, and DryWet at 0 once its smoothing has settled: the output is the input
// delayed by the reported latency, bit for bit, in both channels.
TEST(PassThrough, IsTheInputDelayedByTheReportedLatency) {
    const struct {
        const char* name;
        std::vector<ParameterValue> parameters;
        double compareFromSeconds;  // 0: from the reported latency on
        double seconds;
    } cases[] = {
        {"Bypass on", {{param::kBypass, 1.f}}, 0.0, 0.5},
        {"DryWet 0", {{param::kDryWet, 0.f}}, 1.0, 1.3},
    };
    for (const Mode mode : {Mode{44100.0, false}, Mode{44100.0, true}, Mode{96000.0, false}}) {
        for (const auto& c : cases) {
            const auto frames = static_cast<std::size_t>(c.seconds * mode.rateHz);
            const std::vector<float> left = whiteNoise(frames, 0.5, 3);
            const std::vector<float> right = whiteNoise(frames, 0.4, 4);
            RenderSettings s;
            s.modulePath = QV_PLUGIN_PATH;
            s.sampleRateHz = mode.rateHz;
            s.liveMode = mode.live;
            s.parameters = c.parameters;
            const Rendered r = renderThrough(s, left, right);
            ASSERT_FALSE(r.left.empty());
            const long d = r.latencySamples;
            const long from = std::lround(c.compareFromSeconds * mode.rateHz);
            const DelayedCopy l = compareWithDelayedInput(left, r.left, d, from);
            const DelayedCopy rr = compareWithDelayedInput(right, r.right, d, from);
            const std::string what = modeName(mode) + ", " + c.name;
            std::printf("%-28s left: %s\n", what.c_str(), describe(l, d, mode.rateHz).c_str());
            EXPECT_EQ(l.mismatches, 0) << what << ", left: " << describe(l, d, mode.rateHz);
            EXPECT_EQ(rr.mismatches, 0) << what << ", right: " << describe(rr, d, mode.rateHz);
        }
    }
}

std::string firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    long first = -1;
    long count = 0;
    double largest = 0.0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) {
            if (first < 0)
                first = static_cast<long>(i);
            ++count;
            largest = std::max(largest, static_cast<double>(std::fabs(a[i] - b[i])));
        }
    }
    char text[160];
    std::snprintf(text, sizeof text, "%ld samples differ, the first at frame %ld, by up to %.3g",
                  count, first, largest);
    return text;
}

// The synthetic singer through program 0 with a shift (its correction, layers and Space on),
// and with hard tune as well: the same output, bit for bit, in every host block size.
TEST(BlockSize, DoesNotChangeTheOutput) {
    voice::VoiceSettings singer;
    singer.durationSeconds = 1.5;
    singer.seed = 4;
    const std::vector<float> input = voice::synthesizeVoice(singer).samples;
    const struct {
        const char* name;
        std::vector<ParameterValue> parameters;
    } cases[] = {
        {"program 0, Pitch +3", {{param::kPitch, pitchValue(3)}}},
        {"program 0, Pitch +3, HrdTune 1",
         {{param::kPitch, pitchValue(3)}, {param::kHardTune, 1.f}}},
    };
    for (const auto& c : cases) {
        RenderSettings s;
        s.modulePath = QV_PLUGIN_PATH;
        s.parameters = c.parameters;
        s.blockSize = 1;
        const Rendered reference = renderThrough(s, input);
        ASSERT_FALSE(reference.left.empty());
        for (const int block : {7, 64, 512, 4096}) {
            s.blockSize = block;
            const Rendered r = renderThrough(s, input);
            EXPECT_TRUE(r.left == reference.left && r.right == reference.right)
                << c.name << ", blocks of " << block << " against blocks of 1: left "
                << firstDifference(reference.left, r.left) << "; right "
                << firstDifference(reference.right, r.right);
        }
    }
}

}  // namespace
}  // namespace qv::test
