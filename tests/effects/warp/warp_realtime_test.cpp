// The per-block and per-sample calls never allocate, lock or block, in every state.
#include <gtest/gtest.h>

#include <vector>

#include "engine/effects/warp_unit.h"
#include "realtime_probe.h"
#include "warp_test_support.h"

namespace qv {
namespace {

// Runs a prepared unit through four settings inside a probe that counts allocations, frees, locks
// and blocking calls, and expects zero of each. The unit, the noise and the settings are built
// before the probe starts, so their own allocations stay out of the counts. A second test checks
// that the probe does register an allocation.
TEST(WarpRealtime, ProcessAndConfigureNeitherAllocateNorBlock) {
    WarpUnit unit = test::makeUnit(test::wetSettings());
    const auto in = test::noise(44100, 0.5f, 21);
    WarpUnitSettings states[4];
    states[0] = test::wetSettings();  // live
    states[1] = states[0];
    states[1].freeze = true;  // frozen
    states[1].speed = 4.f;
    states[2] = states[0];
    states[2].jitter = 1.f;  // scattered, reversed, pitched
    states[2].reverse = true;
    states[2].pitchSemitones = 24.f;
    states[2].grainMs = 10.f;
    states[3] = states[0];
    states[3].mix = 0.0005f;  // held
    states[3].freeze = true;

    test::RealtimeCounts counts;
    long samples = 0;
    {
        test::RealtimeProbe probe;
        for (int round = 0; round < 8; ++round) {
            for (const WarpUnitSettings& s : states) {
                unit.configure(s);
                // A stride of 4 takes 44100 / 4 = 11025 samples per setting, the factor in the
                // total checked below.
                for (std::size_t i = 0; i < in.size(); i += 4) {
                    float l = in[i];
                    float r = -in[i];
                    unit.process(l, r);
                    ++samples;
                }
            }
        }
        // Copied while the probe is still alive; the checks run after its scope ends.
        counts = probe.counts();
    }
    EXPECT_EQ(samples, 8L * 4L * 11025L);
    EXPECT_GT(unit.writeIndex(), 0);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(counts.blockingCalls, 0);
}

// Gives the zero counts above their meaning: a probe that saw nothing would pass them too. The two
// expected allocations are the left and right rings, which stay empty until reset.
TEST(WarpRealtime, TheProbeSeesAnAllocation) {
    test::RealtimeCounts counts;
    {
        test::RealtimeProbe probe;
        WarpUnit unit;
        unit.reset(48000.f);  // sizing the rings is the one allocation the unit makes
        counts = probe.counts();
    }
    EXPECT_GE(counts.allocations, 2);
}

}  // namespace
}  // namespace qv
