// The audio thread's promise: no allocation, lock, sleep or blocking I/O inside
// processReplacing, from the very first block on, whatever the host does meanwhile.
#include <atomic>
#include <cmath>
#include <thread>

#include "host_fixture.h"
#include "realtime_probe.h"

namespace qv::test {
namespace {

using RealtimeSafety = HostFixture;

// Guards the guard: an allocation made inside the plug-in must be seen, or every
// zero below would prove nothing.
TEST_F(RealtimeSafety, ProbeSeesAllocationsInsideThePlugin) {
    RealtimeProbe probe;
    plugin->dispatch(vst::kOpSetProgram, 0, 52);  // a 24-character name outgrows the old one
    EXPECT_GE(probe.counts().allocations, 1);
}

TEST_F(RealtimeSafety, AudioThreadNeverAllocatesLocksOrBlocks) {
    start(44100.f);
    std::atomic<bool> audioDone{false};
    RealtimeCounts counts;

    std::thread audio([&] {
        std::vector<float> inL(4096), inR(4096), outL(4096), outR(4096);
        float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        RealtimeProbe probe;
        const int sizes[] = {512, 1, 64, 4096, 3, 256, 1000, 17};
        long t = 0;
        for (int round = 0; round < 200; ++round) {
            const int n = sizes[round % 8];
            const bool silent = (round / 40) % 2 == 1;  // long silences: asleep and idle
            for (int i = 0; i < n; ++i, ++t) {
                const float x = silent ? 0.f : 0.4f * std::sin(0.031f * static_cast<float>(t));
                inL[i] = x;
                inR[i] = (round % 13 == 0 && i == 0) ? NAN : x;
            }
            if (round % 7 == 0)
                plugin->setParameter(round % 48, static_cast<float>(round % 5) / 4.f);
            if (round % 11 == 0)
                plugin->setParameter(16, round % 22 == 0 ? 1.f : 0.f);
            plugin->processReplacing(in, out, n);
        }
        counts = probe.counts();
        audioDone = true;
    });

    // Meanwhile the host's UI thread changes programs, which allocates on its own thread.
    int program = 0;
    while (!audioDone) {
        plugin->dispatch(vst::kOpSetProgram, 0, program);
        program = (program + 1) % 63;
        std::this_thread::yield();
    }
    audio.join();

    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_EQ(counts.blockingCalls, 0);
}

}  // namespace
}  // namespace qv::test
