// The per-block and per-sample paths of every unit allocate nothing, take no lock and
// make no blocking call. Counted by the process-wide interposer (plain builds only).
#include <gtest/gtest.h>

#include "dynamics_signals.h"
#include "engine/effects/dynamics.h"
#include "engine/effects/multiband_unit.h"
#include "realtime_probe.h"

namespace qv {
namespace {

TEST(DynamicsRealtime, ProcessPathsDoNotAllocate) {
    Dynamics dynamics;
    dynamics.reset(48000.f);
    MultibandUnit multiband;
    multiband.reset(44100.0);
    test::TestNoise noise(8u);

    test::RealtimeCounts counts;
    {
        test::RealtimeProbe probe;
        for (int block = 0; block < 64; ++block) {
            DynamicsSettings s;
            s.almAmount = noise.unit();
            s.deEssAmount = noise.unit();
            s.compMode = block % 2;
            dynamics.setSettings(s);
            multiband.setAmount(0.62 * noise.unit());
            for (int i = 0; i < 256; ++i) {
                float l = 0.5f * noise.next();
                float r = 0.5f * noise.next();
                dynamics.autoLevel(l, r, 1.f);
                dynamics.deEss(l, r);
                dynamics.compress(l, r);
                // The first call after the rate changes redesigns and recomputes the caches.
                multiband.process(l, r, block < 32 ? 48000.0 : 96000.0);
            }
        }
        counts = probe.counts();
    }
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(counts.blockingCalls, 0);
}

}  // namespace
}  // namespace qv
