// The sample-rate handshake between the host's UI thread and the audio thread, and the
// latency the host is told about.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "vst2/plugin.h"

namespace qv {
namespace {

std::vector<int> gNotifications;

std::intptr_t recordingHost(vst::Effect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*,
                            float) {
    gNotifications.push_back(opcode);
    return 0;
}

class RateHandshake : public ::testing::Test {
protected:
    void SetUp() override {
        gNotifications.clear();
        effect = createEffect(recordingHost);
        ASSERT_NE(effect, nullptr);
        plugin = instanceOf(effect);
    }
    void TearDown() override { destroyInstance(effect); }
    int ioChangedCount() const {
        return static_cast<int>(
            std::count(gNotifications.begin(), gNotifications.end(), vst::kHostIoChanged));
    }
    vst::Effect* effect = nullptr;
    Plugin* plugin = nullptr;
};

TEST_F(RateHandshake, CreationMakesNoHostCallAndReportsStudioLatency) {
    EXPECT_TRUE(gNotifications.empty());
    EXPECT_EQ(effect->initialDelay, engineLatencySamples(44100.f, false));
    EXPECT_EQ(plugin->reportedLatency, effect->initialDelay);
}

TEST_F(RateHandshake, NewRateResetsAndNotifiesOnceNearbyRateDoesNeither) {
    EXPECT_TRUE(prepare(*plugin, 48000.f));
    EXPECT_EQ(effect->initialDelay, engineLatencySamples(48000.f, false));
    EXPECT_EQ(plugin->engine.sampleRate, 48000.f);
    EXPECT_EQ(ioChangedCount(), 1);

    plugin->parametersChanged = false;
    EXPECT_TRUE(prepare(*plugin, 48000.5f));
    EXPECT_EQ(plugin->engine.sampleRate, 48000.f) << "within 1 Hz: no reset";
    EXPECT_FALSE(plugin->parametersChanged);
    EXPECT_EQ(effect->initialDelay, engineLatencySamples(48000.f, false));
    EXPECT_EQ(ioChangedCount(), 1);
}

TEST_F(RateHandshake, RefusesRatesOutsideTheSupportedRange) {
    for (float rate : {7999.f, 384001.f, 0.f, -48000.f}) {
        EXPECT_FALSE(prepare(*plugin, rate)) << rate;
    }
    EXPECT_EQ(plugin->engine.sampleRate, 44100.f);
    EXPECT_TRUE(prepare(*plugin, 8000.f));
    EXPECT_TRUE(prepare(*plugin, 384000.f));
    EXPECT_EQ(effect->initialDelay, engineLatencySamples(384000.f, false));
}

// The latency the host is told for each mode and rate. Hard-coded on purpose: a change
// here moves every session on the grid, so it must be a decision (and documented).
TEST_F(RateHandshake, LatencyFigures) {
    const struct {
        float rate;
        int studio, live;
    } figures[] = {{44100.f, 751, 476}, {48000.f, 816, 516}, {96000.f, 1616, 1016}};
    for (const auto& f : figures) {
        plugin->engine.sampleRate = f.rate;
        plugin->engine.liveMode = false;
        EXPECT_EQ(computeLatency(plugin->engine), f.studio) << f.rate;
        plugin->engine.liveMode = true;
        EXPECT_EQ(computeLatency(plugin->engine), f.live) << f.rate;
    }
}

// A block that never leaves the engine must not hang the host's UI thread: the rate is
// parked and applied at the next resume.
TEST_F(RateHandshake, StalledAudioThreadDefersTheRateToResume) {
    plugin->activeBlocks = 1;  // as if a block were stuck inside the engine
    EXPECT_FALSE(prepare(*plugin, 96000.f));
    EXPECT_EQ(plugin->pendingSampleRate.load(), 96000.f);
    EXPECT_EQ(plugin->engine.sampleRate, 44100.f);
    EXPECT_FALSE(plugin->engineBusy);
    EXPECT_EQ(ioChangedCount(), 0);

    plugin->activeBlocks = 0;
    resume(*plugin);
    EXPECT_EQ(plugin->engine.sampleRate, 96000.f);
    EXPECT_EQ(plugin->pendingSampleRate.load(), 0.f);
    EXPECT_EQ(effect->initialDelay, engineLatencySamples(96000.f, false));
    EXPECT_EQ(ioChangedCount(), 1);
}

TEST_F(RateHandshake, SuspendFlushesAndResumeKeepsTheRate) {
    test::StereoBlock b(128, 0.3f);
    test::run(*plugin, b);
    ASSERT_TRUE(plugin->engine.hasHadSignal);
    suspend(*plugin);
    EXPECT_FALSE(plugin->engine.hasHadSignal);
    EXPECT_EQ(plugin->engine.inputEnvelope, 0.f);
    resume(*plugin);
    EXPECT_EQ(plugin->engine.sampleRate, 44100.f);
    EXPECT_FALSE(plugin->engine.idle);
}

// An audio thread that switches processing off while a UI thread holds the engine must
// not wait for it: the flush is left to its next block.
TEST_F(RateHandshake, AudioThreadSuspendDuringAPreparerRunsAtTheNextBlock) {
    test::StereoBlock b(128, 0.3f);
    test::run(*plugin, b);
    ASSERT_TRUE(plugin->engine.hasHadSignal);
    {
        const EngineOwnership ui(*plugin);
        ASSERT_TRUE(ui.taken());
        std::thread audio([&] {
            markAudioThread();
            suspend(*plugin);
            resume(*plugin);
        });
        audio.join();
        EXPECT_EQ(plugin->deferredWork.load(), kDeferredFlush | kDeferredClearSilence);
        EXPECT_TRUE(plugin->engine.hasHadSignal) << "nothing flushed under the owner";
    }
    test::StereoBlock silent(128, 0.f);
    test::run(*plugin, silent);
    EXPECT_EQ(plugin->deferredWork.load(), 0u);
    EXPECT_EQ(plugin->engineOwner.load(), 0u);
    EXPECT_FALSE(plugin->engine.hasHadSignal) << "the next block flushed";
}

// Any other thread waits its turn, so a rate change is not lost to a short suspend.
TEST_F(RateHandshake, UiThreadWaitsForTheOwnerAndThenPrepares) {
    std::atomic<bool> held{false};
    std::thread other([&] {
        const EngineOwnership owner(*plugin, false);
        held = owner.taken();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    while (!held) std::this_thread::yield();
    // A thread that has never run audio, as a host's UI thread.
    bool prepared = false;
    std::thread ui([&] { prepared = prepare(*plugin, 48000.f); });
    ui.join();
    EXPECT_TRUE(prepared);
    other.join();
    EXPECT_EQ(plugin->engine.sampleRate, 48000.f);
    EXPECT_EQ(plugin->pendingSampleRate.load(), 0.f);
}

// A fault inside a preparer must not leave the engine owned, or nothing could reset it.
TEST_F(RateHandshake, AFaultingOwnerGivesTheEngineBack) {
    plugin->engineOwner = static_cast<std::uintptr_t>(pthread_self());
    plugin->engineBusy = true;
    releaseEngineAfterFault(*plugin);
    EXPECT_EQ(plugin->engineOwner.load(), 0u);
    EXPECT_FALSE(plugin->engineBusy);
    EXPECT_TRUE(prepare(*plugin, 48000.f));
}

}  // namespace
}  // namespace qv
