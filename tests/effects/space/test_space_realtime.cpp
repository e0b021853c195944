// The unit's audio-thread calls allocate nothing, lock nothing and never block.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "realtime_probe.h"
#include "space_test_support.h"

namespace qv::test {
namespace {

// Guards the guard: an allocation under the probe must be counted.
TEST(SpaceRealtime, ProbeCountsAllocations) {
    // The probe must exist before the vector, or the allocation would go uncounted.
    RealtimeProbe probe;
    std::vector<float> v(64, 1.f);
    EXPECT_GE(probe.counts().allocations, 1);
    EXPECT_EQ(v[63], 1.f);
}

TEST(SpaceRealtime, AudioPathNeverAllocatesLocksOrBlocks) {
    SpaceUnit unit;
    // reset() sizes the buffers and may allocate, so it has to run before the probe starts.
    unit.reset(48000.f);
    RealtimeCounts counts;
    double energy = 0.0;
    {
        RealtimeProbe probe;
        for (int type = 0; type < 5; ++type) {
            SpaceUnitSettings s;
            s.type = type;
            s.decaySeconds = 1.f + 2.f * static_cast<float>(type);
            s.preDelayMs = 20.f * static_cast<float>(type);
            unit.setSettings(s);
            // Type changes and reconfigure() are inside the measured scope, as is clear(), so they
            // are held to the same rule as the sample loop.
            unit.reconfigure();
            unit.setMix(0.6f, 0.5f);
            for (int t = 0; t < 8192; ++t) {
                float l = 0.3f * std::sin(0.03f * static_cast<float>(t));
                float r = -l;
                unit.processStage(l, r);
                const SpaceStereo wet = unit.process(l, r);
                energy += static_cast<double>(wet.left) * wet.left;
            }
            unit.clear();
        }
        // Copied out while the probe lives and tested after it is gone, so nothing the assertions
        // do is counted.
        counts = probe.counts();
    }
    // Shows that the loop produced real reverb output, since zero counts from a silent unit would
    // prove little.
    EXPECT_GT(energy, 1.0);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(counts.blockingCalls, 0);
}

}  // namespace
}  // namespace qv::test
