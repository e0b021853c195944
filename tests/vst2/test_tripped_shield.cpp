// The VST 2.x adapter's process callback while the Host shield is tripped, and the
// banner's reset through it: the input passes through one latency late, and the reset
// brings the engine back with the settings it had.
#include <gtest/gtest.h>

#include <cmath>

#include "core/host_shield.h"
#include "engine_test_support.h"
#include "params/parameter_table.h"
#include "vst2/plugin.h"

namespace qv {
namespace {

using test::StereoBlock;

// After a fault the process callback only passes the input through, one latency late so
// that the track stays on the grid; a mono host's left input reaches both outputs.
TEST(TrippedShield, ProcessCallbackPassesTheInputThroughInTime) {
    vst::Effect* effect = createEffect(nullptr);
    ASSERT_NE(effect, nullptr);
    instanceOf(effect)->shieldTripped = true;
    const int d = effect->initialDelay;
    StereoBlock b(d + 300);
    for (int i = 0; i < b.size(); ++i) {
        b.inL[i] = std::sin(0.1f * i);
        b.inR[i] = std::cos(0.3f * i);
    }
    float* in[2] = {b.inL.data(), b.inR.data()};
    float* out[2] = {b.outL.data(), b.outR.data()};
    effect->processReplacing(effect, in, out, b.size());
    for (int i = 0; i < b.size(); ++i) {
        ASSERT_EQ(b.outL[i], i < d ? 0.f : b.inL[i - d]) << i;
        ASSERT_EQ(b.outR[i], i < d ? 0.f : b.inR[i - d]) << i;
    }

    float* mono[2] = {b.inL.data(), nullptr};
    effect->processReplacing(effect, mono, out, b.size());
    for (int i = d; i < b.size(); ++i) ASSERT_EQ(b.outR[i], b.inL[i - d]) << i;
    EXPECT_FALSE(instanceOf(effect)->engine.hasHadSignal) << "the engine does not process";
    destroyInstance(effect);
}

// The banner click: after the reset the plug-in processes again with its parameters and
// reports its latency.
TEST(TrippedShield, ResetResumesProcessingWithTheCurrentSettings) {
    vst::Effect* effect = createEffect(nullptr);
    ASSERT_NE(effect, nullptr);
    Plugin& plugin = *instanceOf(effect);
    ASSERT_TRUE(prepare(plugin, 48000.f));
    plugin.engine.liveMode = true;
    setParameter(plugin, kParamDryWet, 0.f);
    plugin.shieldTripped = true;
    resetShield(plugin);
    EXPECT_FALSE(plugin.shieldTripped);
    EXPECT_EQ(effect->initialDelay, engineLatencySamples(48000.f, true)) << "live mode at 48 kHz";
    EXPECT_EQ(plugin.engine.sampleRate, 48000.f);
    StereoBlock b(512, 0.2f);
    float* in[2] = {b.inL.data(), b.inR.data()};
    float* out[2] = {b.outL.data(), b.outR.data()};
    effect->processReplacing(effect, in, out, b.size());
    EXPECT_TRUE(plugin.engine.hasHadSignal) << "the engine runs again";
    EXPECT_EQ(plugin.engine.working.dryWet, 0.f) << "with the parameters as they were";
    destroyInstance(effect);
}

}  // namespace
}  // namespace qv
