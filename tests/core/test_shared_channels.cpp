// A mono vocal on a stereo insert reads its rings once: only while both rings hold the
// same samples to the bit, and never again until they do after the channels part.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine_test_support.h"
#include "params/parameter_table.h"

namespace qv {
namespace {

TEST(SharedChannels, OneChannelOfSilenceStaysSilentAfterMonoInput) {
    auto plugin = std::make_unique<Instance>();
    setParameter(*plugin, kParamLayerMix, 0.f);
    setParameter(*plugin, kParamSpaceAmount, 0.f);
    setParameter(*plugin, kParamDryWet, 1.f);
    setParameter(*plugin, kParamPitch, 0.5f + 3.f / 96.f);  // a shift, so the heads read
    const EngineState& engine = plugin->engine;
    const int n = 256;
    int t = 0;
    auto voice = [&](int i) { return 0.3f * std::sin(0.035f * static_cast<float>(i)); };
    // A second of the same samples on both channels: the rings are the same.
    for (int b = 0; b < 172; ++b) {
        test::StereoBlock block(n);
        for (int i = 0; i < n; ++i, ++t) block.inL[i] = block.inR[i] = voice(t);
        test::run(*plugin, block);
    }
    EXPECT_GE(engine.sameChannelRun, engine.ringLength);
    // Then the right channel falls silent: once the voice path has drained (a latency),
    // the right output holds only what the shared stages leak, far below the left's.
    double left = 0.0, right = 0.0;
    for (int b = 0; b < 40; ++b) {
        test::StereoBlock block(n);
        for (int i = 0; i < n; ++i, ++t) block.inL[i] = voice(t);
        test::run(*plugin, block);
        EXPECT_LT(engine.sameChannelRun, engine.ringLength);
        if (b < 20)
            continue;  // the voice path still plays what it read before
        for (int i = 0; i < n; ++i) {
            left += block.outL[i] * block.outL[i];
            right += block.outR[i] * block.outR[i];
        }
    }
    EXPECT_GT(left, 0.0);
    EXPECT_LT(right, 1e-4 * left);
}

}  // namespace
}  // namespace qv
