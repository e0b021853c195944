// A tripped Host shield passes the input through at the reported latency, like Bypass, so
// that a fault never moves the track in time. Each case runs in a child process of its
// own (the fault and the shield's log stay there), through the fault-injection module.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "alignment_rig.h"
#include "alignment_signals.h"

namespace qv::test {
namespace {

// Renders two noise channels through a fault-injection build of the plug-in, trips its shield
// partway and requires the output to be the delayed input from then on. The test runs trippedCase
// in a forked child for each case; that child leaves through finish, so its exit status carries
// the verdict back and its stderr the explanation. Left and right use different seeds and levels,
// so swapped channels would show up as mismatches.
constexpr int kFaultAtProcess = 3;
constexpr int kNullWrite = 2;

[[noreturn]] void finish(bool ok, const std::string& why) {
    if (!ok)
        std::fprintf(stderr, "%s\n", why.c_str());
    // The flush comes first because _exit neither flushes stdio buffers nor runs exit handlers and
    // static destructors.
    std::fflush(stderr);
    _exit(ok ? 0 : 1);
}

void trippedCase(double rateHz, bool live, double tripSeconds) {
    const std::string dir = testing::TempDir() + "qv_shield_alignment_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);

    // The render goes on for 0.6 s after the trip: at 44.1 kHz with a trip at 0.5 s, about 48510
    // frames.
    const auto frames = static_cast<std::size_t>((tripSeconds + 0.6) * rateHz);
    const std::vector<float> left = whiteNoise(frames, 0.5, 8);
    const std::vector<float> right = whiteNoise(frames, 0.4, 9);
    const long tripFrame = std::lround(tripSeconds * rateHz);
    long trippedAt = -1;
    RenderSettings s;
    s.modulePath = QV_FAULT_PLUGIN_PATH;
    s.sampleRateHz = rateHz;
    s.liveMode = live;
    // Fires once, before the first block that starts at or after tripFrame; trippedAt records that
    // block start, which may lie later than tripFrame.
    s.beforeBlock = [&](host::PluginInstance&, long frame) {
        if (trippedAt >= 0 || frame < tripFrame)
            return;
        // RTLD_NOLOAD finds the module already in the process instead of loading it, so the fault
        // reaches the code that is rendering.
        void* handle = dlopen(QV_FAULT_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
        auto inject = reinterpret_cast<void (*)(int, int)>(dlsym(handle, "qvInjectFault"));
        if (inject == nullptr)
            finish(false, "no fault hook in the test module");
        inject(kFaultAtProcess, kNullWrite);
        trippedAt = frame;
    };
    const Rendered r = renderThrough(s, left, right);
    std::filesystem::remove_all(dir);
    if (r.left.empty() || trippedAt < 0)
        finish(false, "the render did not run");
    const long d = r.latencyAfterSamples;
    // With a delay of d, output frame trippedAt + d carries input frame trippedAt, the first one
    // after the fault.
    const DelayedCopy l = compareWithDelayedInput(left, r.left, d, trippedAt + d);
    const DelayedCopy rr = compareWithDelayedInput(right, r.right, d, trippedAt + d);
    char head[160];
    std::snprintf(
        head, sizeof head,
        "%.1f kHz %s, shield tripped at frame %ld (latency %d before, %d after): ", rateHz / 1000.0,
        live ? "live" : "studio", trippedAt, r.latencySamples, r.latencyAfterSamples);
    finish(l.mismatches == 0 && rr.mismatches == 0 && r.latencySamples == d,
           head + std::string("left: ") + describe(l, d, rateHz) +
               "; right: " + describe(rr, d, rateHz));
}

TEST(TrippedShield, PassesTheInputThroughAtTheReportedLatency) {
    const struct {
        double rateHz;
        bool live;
        double tripSeconds;
    } cases[] = {
        {44100.0, false, 0.0}, {44100.0, false, 0.5}, {44100.0, true, 0.5}, {96000.0, false, 0.5}};
    for (const auto& c : cases) {
        EXPECT_EXIT(trippedCase(c.rateHz, c.live, c.tripSeconds), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace qv::test
