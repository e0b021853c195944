// The engine frame's states: idle, awake, asleep, the busy pass-through and the
// floating-point mode around a block.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>

#include "core/host_shield.h"
#include "engine_test_support.h"
#include "params/parameter_table.h"

namespace qv {
namespace {

using test::run;
using test::StereoBlock;

void fillSine(StereoBlock& b, int& phase, float amplitude, float hz, float rate) {
    for (int i = 0; i < b.size(); ++i, ++phase) {
        const float x = amplitude * std::sin(2.f * 3.14159265f * hz * phase / rate);
        b.inL[i] = x;
        b.inR[i] = x;
    }
}

class EngineFrame : public ::testing::Test {
protected:
    std::unique_ptr<Instance> plugin = std::make_unique<Instance>();
    EngineState& engine() { return plugin->engine; }
};

TEST_F(EngineFrame, FirstSilentBlockIsZeroAndIdle) {
    for (float level : {0.f, 0.000001f, -0.000001f}) {
        plugin = std::make_unique<Instance>();
        StereoBlock b(256, level);
        std::fill(b.outL.begin(), b.outL.end(), 7.f);
        std::fill(b.outR.begin(), b.outR.end(), 7.f);
        run(*plugin, b);
        EXPECT_TRUE(engine().idle) << level;
        for (int i = 0; i < b.size(); ++i) ASSERT_EQ(b.outL[i], 0.f);
        for (int i = 0; i < b.size(); ++i) ASSERT_EQ(b.outR[i], 0.f);
    }
}

TEST_F(EngineFrame, FirstSignalStartsTheFadeFromZero) {
    StereoBlock b(16, 0.5f);
    run(*plugin, b);
    EXPECT_FALSE(engine().idle);
    EXPECT_TRUE(engine().hasHadSignal);
    const float step = 1.f / std::max(0.004f * 44100.f, 64.f);
    EXPECT_NEAR(engine().fadeGain, 16.f * step, 1e-6f);
}

// After the input stops, the envelope has to die away first; then the sleep rule counts
// max(32, 4 + trunc(0.45 * rate / n)) sub-blocks of n samples, and 16 sub-blocks of silent
// output make the engine idle. The host's blocks here are sub-blocks.
TEST_F(EngineFrame, SilenceSendsTheVoicePathToSleepAndThenIdle) {
    setParameter(*plugin, 26, 0.f);  // no reverb tail, so the output dies with the input
    const int n = kSubBlockSamples;
    const int sleepBlocks = std::max(32, 4 + static_cast<int>(0.45f * 44100.f / n));
    ASSERT_EQ(sleepBlocks, 624);
    int phase = 0;
    for (int k = 0; k < 640; ++k) {
        StereoBlock b(n);
        fillSine(b, phase, 0.5f, 220.f, 44100.f);
        run(*plugin, b);
    }
    int quietSince = -1;
    int asleepAt = -1;
    int idleAt = -1;
    for (int k = 0; k < 4000 && idleAt < 0; ++k) {
        StereoBlock b(n);
        run(*plugin, b);
        if (quietSince < 0 && engine().inputEnvelope < kSilenceThreshold)
            quietSince = k;
        if (asleepAt < 0 && engine().asleep)
            asleepAt = k;
        if (idleAt < 0 && engine().idle)
            idleAt = k;
    }
    ASSERT_GE(quietSince, 0);
    EXPECT_EQ(asleepAt, quietSince + sleepBlocks - 1);
    EXPECT_EQ(idleAt, asleepAt + 15);

    // Idle blocks do no work: nothing published moves but the decaying meters.
    const int history = engine().published.historyIndex;
    const int scope = engine().published.scopeIndex;
    for (int k = 0; k < 100; ++k) {
        StereoBlock b(n);
        run(*plugin, b);
    }
    EXPECT_EQ(engine().published.historyIndex.load(), history);
    EXPECT_EQ(engine().published.scopeIndex.load(), scope);
    EXPECT_EQ(engine().published.outputMeter.load(), 0.f);

    // The first sample with signal wakes the engine; what it sends out comes one latency on.
    const int latency = engine().latencySamples;
    StereoBlock wake(latency + 512);
    fillSine(wake, phase, 0.5f, 220.f, 44100.f);
    run(*plugin, wake);
    EXPECT_FALSE(engine().idle);
    EXPECT_FALSE(engine().asleep);
    for (int i = 0; i < latency / 2; ++i) ASSERT_EQ(wake.outL[static_cast<std::size_t>(i)], 0.f);
    EXPECT_NE(wake.outL.back(), 0.f);
}

// Asleep, the voice path stops but the reverb tail keeps sounding until it has died away.
TEST_F(EngineFrame, ReverbTailRingsOnWhileTheVoicePathSleeps) {
    const int n = 512;
    int phase = 0;
    for (int k = 0; k < 40; ++k) {
        StereoBlock b(n);
        fillSine(b, phase, 0.5f, 220.f, 44100.f);
        run(*plugin, b);
    }
    float tailPeak = 0.f;
    int asleepBlocks = 0;
    for (int k = 0; k < 300; ++k) {
        StereoBlock b(n);
        run(*plugin, b);
        if (engine().asleep && !engine().idle) {
            ++asleepBlocks;
            for (float x : b.outL) tailPeak = std::max(tailPeak, std::fabs(x));
        }
    }
    EXPECT_GT(asleepBlocks, 50);
    EXPECT_GT(tailPeak, 1e-4f) << "the tail is heard while the voice path sleeps";
}

// The first block designs the formant filters from the program's profile.
TEST_F(EngineFrame, FirstBlockDesignsTheProfilesFormantFilters) {
    EXPECT_FALSE(engine().voices[1].hasFormantEq);
    StereoBlock b(64, 0.1f);
    run(*plugin, b);
    EXPECT_TRUE(engine().voices[1].hasFormantEq) << "program 0 varies the layers' formants";
    EXPECT_FALSE(engine().filtersDirty);
}

TEST_F(EngineFrame, BusyBlockCopiesInputAndLeavesTheEngineAlone) {
    plugin->engineBusy = true;
    StereoBlock b(64);
    for (int i = 0; i < 64; ++i) {
        b.inL[i] = 0.01f * i;
        b.inR[i] = -0.02f * i;
    }
    run(*plugin, b);
    EXPECT_EQ(b.outL, b.inL);
    EXPECT_EQ(b.outR, b.inR);
    EXPECT_TRUE(plugin->parametersChanged) << "the store must not be applied";
    EXPECT_FALSE(engine().hasHadSignal);
    EXPECT_EQ(engine().published.historyIndex.load(), 0);
    EXPECT_EQ(plugin->activeBlocks.load(), 0);
}

TEST_F(EngineFrame, PublishesMetersHistoryAndScope) {
    setParameter(*plugin, 17, 0.f);               // the input meter reads after the auto-level
    const int n = engine().latencySamples + 100;  // the output starts one latency late
    StereoBlock b(n, 0.25f);
    run(*plugin, b);
    const Published& pub = engine().published;
    EXPECT_NEAR(pub.inputMeter, 0.2f * 0.25f, 1e-6f);
    EXPECT_GT(pub.outputMeter, 0.f);
    EXPECT_EQ(pub.historyIndex.load(), 1);
    EXPECT_EQ(pub.scopeIndex.load(), n % kScopeLength);
    const int last = (n - 1) % kScopeLength;
    EXPECT_FLOAT_EQ(pub.scopeRing[static_cast<std::size_t>(last)],
                    0.5f * (b.outL.back() + b.outR.back()));
    for (int k = 0; k < 6; ++k) run(*plugin, b);
    EXPECT_EQ(pub.scopeIndex.load(), 7 * n % kScopeLength);
}

TEST_F(EngineFrame, RestoresTheCallersFloatingPointMode) {
    const unsigned before = _mm_getcsr();
    StereoBlock b(32, 0.1f);
    run(*plugin, b);
    EXPECT_EQ(_mm_getcsr(), before);
}

}  // namespace
}  // namespace qv
