// quorvi-validate: drives the built module the way the strictest plug-in validators and
// hosts do, group by group, each group in a child process with a time limit, so that a
// crash or a hang is a reported result rather than the end of the run. Random cases use
// one seed, printed in the summary and accepted back with --seed. The soak runs in
// several children at once, child k with the seed plus k, so that one child's run can be
// repeated alone with --seed (its seed) --soak-children 1.
//
//   qv_validator [--plugin PATH] [--fault-plugin PATH] [--lv2 BUNDLE] [--group N]...
//                [--seed S] [--soak-seconds S] [--soak-children N]
//
// The module is PATH, else $QUORVI_PLUGIN, else the one this build made. With --lv2 the
// groups that have a meaning in both formats run against the LV2 bundle in the folder
// BUNDLE instead (plugin_under_test.h), the others are listed as left out. The groups that
// need faults on demand use the fault-injection build of the module (--fault-plugin). Built with
// LLVM's RealtimeSanitizer runtime (tests/validator/rtsan), the real-time group has the sanitizer
// watch each call into the module, and group 13, run only when named, checks that it
// would see one.
//
// Exit status 0 when every group passes.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <locale>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/state_text.h"
#include "tests/validator/plugin_under_test.h"
#include "tests/validator/validator_groups.h"
#include "tests/validator/validator_support.h"
#ifdef QV_VALIDATOR_COUNTS_CALLS
#include "realtime_probe.h"
#endif
#ifdef QV_VALIDATOR_RTSAN
#include <sanitizer/common_interface_defs.h>

// The sanitizer runtime's own entry points; LLVM 19 ships no header for them.
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();
#endif

namespace {

using namespace qv::validate;

// 1. Descriptor and open time.
void groupOpenClose() {
    for (int cycle = 0; cycle < 20; ++cycle) {
        Loaded loaded;
        auto p = loaded.create();
        check(p->numParams() == 48 && p->numPrograms() == 63 &&
                  p->latencySamples() == expectedLatency(44100.f),
              "descriptor");
    }
    Loaded loaded;
    for (int i = 0; i < 100; ++i) {
        auto p = loaded.create();
        p->dispatch(vst::kOpClose);
    }
    std::vector<std::unique_ptr<PluginInstance>> live;
    for (int i = 0; i < 8; ++i) live.push_back(loaded.create());
    std::mt19937 rng(static_cast<unsigned>(gSeed));
    for (auto& p : live) {
        start(*p, 48000.f, 256);
        guardedBlock(*p, 256, rng, true);
    }
}

// 2. State transitions.
void groupTransitions() {
    Loaded loaded;
    std::mt19937 rng(static_cast<unsigned>(gSeed));
    auto p = loaded.create();
    guardedBlock(*p, 128, rng, true);  // processing before any rate is set
    const float rates[] = {44100.f, 48000.f, 96000.f, 22050.f, 44100.5f, 192000.f};
    for (float rate : rates) {
        p->dispatch(vst::kOpMainsChanged, 0, 0);
        p->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, rate);
        p->dispatch(vst::kOpSetBlockSize, 0, 333);
        p->dispatch(vst::kOpMainsChanged, 0, 1);
        guardedBlock(*p, 333, rng, true);
        // A rate within 1 Hz of the one in use resets nothing, so a fresh instance may be a
        // sample apart.
        check(std::abs(p->latencySamples() - expectedLatency(rate)) <= 1,
              "latency after a rate change");
        p->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, rate);  // while processing
        guardedBlock(*p, 64, rng, true);
    }
    for (int i = 0; i < 50; ++i) {
        p->dispatch(vst::kOpMainsChanged, 0, i % 2);
        guardedBlock(*p, 32, rng, i % 3 != 0);
    }
}

// 3. Rates and block lengths.
void groupGrid() {
    ModuleUnderTest module;
    std::mt19937 rng(static_cast<unsigned>(gSeed));
    const float rates[] = {8000.5f, 11025.f, 22050.f,  32000.f,  44100.f,  48000.f,
                           88200.f, 96000.f, 176400.f, 192000.f, 384000.f, 47999.9f};
    const int blocks[] = {1, 2, 3, 16, 64, 100, 512, 1024, 4096, 16384};
    for (float rate : rates) {
        auto p = module.create(rate);
        p->activate(512);
        for (int n : blocks) guardedBlock(*p, n, rng, true);
        check(p->latencySamples() == expectedLatencyOf(module, rate),
              "latency at " + std::to_string(rate));
    }
    auto p = module.create(44100.f);
    p->activate(4096);
    const int latency = expectedLatencyOf(module, 44100.f);
    std::uniform_int_distribution<int> len(0, 4096);
    for (int i = 0; i < 2000; ++i) {
        const int n = i % 50 == 0 ? (i % 100 == 0 ? 0 : 1) : len(rng);
        if (n == 0) {
            float dummy = 1.f;
            float* ch[2] = {&dummy, &dummy};
            // LV2 hosts run zero frames to read the latency before they roll.
            Lv2UnderTest* lv2 = p->lv2();
            if (lv2 != nullptr)
                lv2->setLatencyPort(-1.f);
            p->process(ch, ch, 0);
            check(dummy == 1.f, "a zero-frame call touched the buffer");
            check(lv2 == nullptr || lv2->latencyPort() == static_cast<float>(latency),
                  "a zero-frame run left the latency port unwritten");
            continue;
        }
        guardedBlock(*p, n, rng, i % 7 != 0);
    }
    // In place equals out of place.
    auto a = module.create(48000.f);
    auto b = module.create(48000.f);
    a->activate(256);
    b->activate(256);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (int k = 0; k < 200; ++k) {
        std::vector<float> l(256), r(256);
        for (int i = 0; i < 256; ++i) {
            l[i] = dist(rng);
            r[i] = dist(rng);
        }
        std::vector<float> il = l, ir = r, ol(256), orr(256);
        float* inPlace[2] = {il.data(), ir.data()};
        a->process(inPlace, inPlace, 256);
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        b->process(in, out, 256);
        check(il == ol && ir == orr, "in place differs from out of place");
    }
}

// 4. Parameter fuzz, programs, parameter texts.
void groupParameters() {
    ModuleUnderTest module;
    std::mt19937 rng(static_cast<unsigned>(gSeed));
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::uniform_int_distribution<int> index(0, 47);
    auto p = module.create(44100.f);
    p->activate(512);
    for (int i = 0; i < 1000; ++i) {
        p->setParameter(index(rng), unit(rng));
        if (i % 10 == 0)
            guardedBlock(*p, 64, rng, true);
    }
    for (float all : {0.f, 1.f}) {
        for (int k = 0; k < 48; ++k) p->setParameter(k, all);
        for (int b = 0; b < 40; ++b) guardedBlock(*p, 512, rng, true);
    }
    for (int b = 0; b < 200; ++b) {
        for (int k = 0; k < 10; ++k) p->setParameter(index(rng), unit(rng));
        guardedBlock(*p, 32, rng, true);
    }
    const int programs = p->numPrograms();
    check(programs == 63, "63 programs, not " + std::to_string(programs));
    for (int program = 0; program < programs; ++program) {
        p->selectProgram(program);
        guardedBlock(*p, 256, rng, true);
    }
    if (PluginInstance* vstEffect = p->vst()) {
        // Hosts keep the answer with the session: a 0 there locks the parameter out of
        // automation for good.
        for (int k = -2; k < 50; ++k) {
            const std::intptr_t automatable = vstEffect->dispatch(vst::kOpCanBeAutomated, k);
            check(automatable == (k >= 0 && k < 48 ? 1 : 0), "can-be-automated answers " +
                                                                 std::to_string(automatable) +
                                                                 " for index " + std::to_string(k));
        }
        for (int k = 0; k < 48; ++k) {
            for (int op : {vst::kOpGetParamName, vst::kOpGetParamLabel, vst::kOpGetParamDisplay}) {
                char buf[8 + 16];
                std::memset(buf, 0x5A, sizeof buf);
                vstEffect->dispatch(op, k, 0, buf);
                check(std::memchr(buf, 0, 8) != nullptr, "text not terminated within 8 bytes");
                for (std::size_t i = 8; i < sizeof buf; ++i)
                    check(buf[i] == 0x5A, "text past 8 bytes");
            }
        }
    }
    if (Lv2UnderTest* lv2 = p->lv2()) {
        // Nothing keeps an LV2 host inside a port's range: whatever it writes, the stored
        // values stay in 0..1 and the output finite.
        for (int k = 0; k < 48; ++k) {
            const float span = lv2->portMaximum(k) - lv2->portMinimum(k);
            const float hostile[] = {NAN,
                                     INFINITY,
                                     -INFINITY,
                                     lv2->portMinimum(k) - 10.f * span - 1.f,
                                     lv2->portMaximum(k) + 10.f * span + 1.f,
                                     1e30f,
                                     -1e30f,
                                     1e-40f,
                                     lv2->portMinimum(k) + 0.37f * span};
            for (float v : hostile) {
                lv2->setPortValue(k, v);
                guardedBlock(*p, 64, rng, true);
            }
            lv2->setPortValue(k, NAN);
        }
        for (int b = 0; b < 20; ++b) guardedBlock(*p, 128, rng, true);
        const std::array<float, 48> stored = p->parameters();
        for (int k = 0; k < 48; ++k) {
            const float v = stored[static_cast<std::size_t>(k)];
            check(v >= 0.f && v <= 1.f, "after hostile port values, parameter " +
                                            std::to_string(k) + " is stored as " +
                                            std::to_string(v));
        }
    }
    // Program changes from another thread while audio runs, where the format lets a host
    // make them there; an LV2 host writes the ports between runs on the audio thread.
    if (module.concurrency().parameterWrites) {
        std::atomic<bool> running{true};
        std::thread audio([&] {
            std::mt19937 local(static_cast<unsigned>(gSeed + 1));
            while (running) guardedBlock(*p, 128, local, true);
        });
        for (int i = 0; i < 300; ++i) p->selectProgram(i % programs);
        running = false;
        audio.join();
    } else {
        for (int i = 0; i < 300; ++i) {
            p->selectProgram(i % programs);
            guardedBlock(*p, 128, rng, true);
        }
    }
}

// 5. Finite output with flush-to-zero off and on; silence dies away.
void groupFinite() {
    Loaded loaded;
    std::mt19937 rng(static_cast<unsigned>(gSeed));
    for (bool ftz : {false, true}) {
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(ftz ? (saved | 0x8040) : (saved & ~0x8040u));
        auto p = loaded.create();
        start(*p, 44100.f, 256);
        std::vector<float> l(256), r(256), ol(256), orr(256);
        const float hostile[] = {NAN, INFINITY, -INFINITY, 1e-40f, -1e-42f, 1e30f, 0.f, 0.9f};
        for (int b = 0; b < 400; ++b) {
            for (int i = 0; i < 256; ++i) {
                l[i] = hostile[(b + i) % 8];
                r[i] = hostile[(b * 3 + i) % 8];
            }
            float* in[2] = {l.data(), r.data()};
            float* out[2] = {ol.data(), orr.data()};
            p->processReplacing(in, out, 256);
            for (int i = 0; i < 256; ++i) {
                check(std::isfinite(ol[i]) && std::isfinite(orr[i]), "non-finite output");
                check(std::fabs(ol[i]) <= 0.98f && std::fabs(orr[i]) <= 0.98f, "beyond the clip");
                check(ol[i] == 0.f || std::fpclassify(ol[i]) == FP_NORMAL, "subnormal output");
            }
        }
        _mm_setcsr(saved);
    }
    // Denormal input against normal input of the same shape: printed, not asserted, since
    // timings on a shared machine are no verdict.
    {
        // The same sine either way; in the second, every other sample is a subnormal.
        auto timed = [&](bool subnormals) {
            auto q = loaded.create();
            start(*q, 44100.f, 512);
            std::vector<float> l(512), r(512), ol(512), orr(512);
            for (int i = 0; i < 512; ++i) {
                const bool tiny = subnormals && i % 2 == 1;
                l[i] = r[i] = tiny ? 1e-39f : 0.3f * std::sin(0.03f * static_cast<float>(i));
            }
            float* in[2] = {l.data(), r.data()};
            float* out[2] = {ol.data(), orr.data()};
            for (int b = 0; b < 20; ++b) q->processReplacing(in, out, 512);
            const auto t0 = std::chrono::steady_clock::now();
            for (int b = 0; b < 400; ++b) q->processReplacing(in, out, 512);
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        const double normal = timed(false);
        const double denormal = timed(true);
        std::printf("    denormal input costs %.2f x normal input\n", denormal / normal);
        std::fflush(stdout);
    }
    // Silence after sound: below 1e-7 once the latency and the longest tail are past.
    auto p = loaded.create();
    start(*p, 44100.f, 512);
    for (int b = 0; b < 100; ++b) guardedBlock(*p, 512, rng, true);
    float last = 1.f;
    for (int b = 0; b < 44100 * 12 / 512; ++b) {
        std::vector<float> l(512, 0.f), r(512, 0.f), ol(512), orr(512);
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        p->processReplacing(in, out, 512);
        last = 0.f;
        for (int i = 0; i < 512; ++i) last = std::max({last, std::fabs(ol[i]), std::fabs(orr[i])});
    }
    check(last < 1e-7f, "silence does not die away: " + std::to_string(last));
}

#if defined(QV_VALIDATOR_COUNTS_CALLS) || defined(QV_VALIDATOR_RTSAN)
// 6. Real-time safety: nothing the audio thread must not do, on every block from the
// first, in processing with its MIDI and in the parameter changes a host makes from the
// audio thread alike. watch(calls) makes the calls under whichever observer this build
// has; the harness's own work (buffers, random numbers, queueing the MIDI) stays outside it.
template <class Watch>
void realtimeBlocks(PluginUnderTest& p, Watch&& watch) {
    std::mt19937 rng(static_cast<unsigned>(gSeed));
    std::vector<float> l(4096), r(4096), ol(4096), orr(4096);
    std::uniform_int_distribution<int> len(1, 4096);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    double phase = 0.0;
    for (int b = 0; b < 1500; ++b) {
        const int n = b < 5 ? 512 : len(rng);
        // Noise, silence, and a sung-like tone that the detector follows, in turns.
        const int kind = (b / 300) % 3;
        for (int i = 0; i < n; ++i) {
            float x = 0.f;
            if (kind == 0) {
                x = d(rng);
            } else if (kind == 2) {
                phase += 2.0 * 3.14159265358979 * 220.0 / 44100.0;
                x = static_cast<float>(0.3 * std::sin(phase) + 0.15 * std::sin(2.0 * phase) +
                                       0.08 * std::sin(3.0 * phase));
            }
            l[i] = r[i] = x;
        }
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        p.queueMidi(0, 0x90, 60, 90);
        watch([&] { p.process(in, out, n); });
        if (b % 97 == 0)
            watch([&] { p.setParameter(b % 48, 0.5f); });
    }
}
#endif

#ifdef QV_VALIDATOR_COUNTS_CALLS
void groupRealtime() {
    ModuleUnderTest module;
    auto p = module.create(44100.f);
    p->activate(4096);
    {
        // The probe must see an allocation made inside the module, or its zeros mean nothing.
        qv::test::RealtimeProbe canary;
        p->allocatingCall();
        check(canary.counts().allocations >= 1, "the probe does not see the module");
    }
    qv::test::RealtimeCounts total;
    // Both formant modes: the natural one runs other shifters.
    for (const bool natural : {false, true}) {
        check(p->restoreState(qv::test::withNaturalFormants(p->saveState(), natural)),
              "the formant mode's state was refused");
        realtimeBlocks(*p, [&](auto&& calls) {
            qv::test::RealtimeProbe probe;
            calls();
            const qv::test::RealtimeCounts c = probe.counts();
            total.allocations += c.allocations;
            total.frees += c.frees;
            total.locks += c.locks;
            total.blockingCalls += c.blockingCalls;
        });
    }
    check(total.allocations == 0 && total.frees == 0, "allocation on the audio path");
    check(total.locks == 0, "lock on the audio path");
    check(total.blockingCalls == 0, "blocking call on the audio path");
}
#endif

// A report from the RealtimeSanitizer ends the child with this status (onRealtimeReport),
// so that the parent can tell a report from a failed check.
constexpr int kRealtimeReportStatus = 42;

#ifdef QV_VALIDATOR_RTSAN
thread_local int tlWatchedDepth = 0;

// The sanitizer's real-time context, held across calls into the plug-in and nothing else.
class RealtimeContext {
public:
    RealtimeContext() {
        ++tlWatchedDepth;
        __rtsan_realtime_enter();
    }
    ~RealtimeContext() {
        __rtsan_realtime_exit();
        --tlWatchedDepth;
    }
    RealtimeContext(const RealtimeContext&) = delete;
    RealtimeContext& operator=(const RealtimeContext&) = delete;
};

// LLVM 19's runtime ends a report with exit(1), later ones through the sanitizer death
// callback; main installs this as both. A check that fails leaves with _exit, and no
// watched call exits on its own, so an exit from inside one is the sanitizer's.
void onRealtimeReport() {
    if (tlWatchedDepth > 0)
        _exit(kRealtimeReportStatus);
}

// The same blocks with the sanitizer watching, on a thread that has never called the
// plug-in, as a host's audio thread: whatever the plug-in sets up the first time a thread
// calls it happens inside a watched call. LLVM 19's runtime sees allocation, locks, sleeps
// and file and socket calls, but not sigaltstack, so the fault trap's one-time alternate
// stack for a new thread goes unseen here.
void groupRealtimeSanitized() {
    ModuleUnderTest module;
    auto p = module.create(44100.f);
    p->activate(4096);
    for (const bool natural : {false, true}) {
        check(p->restoreState(qv::test::withNaturalFormants(p->saveState(), natural)),
              "the formant mode's state was refused");
        std::thread audio([&] {
            realtimeBlocks(*p, [](auto&& calls) {
                RealtimeContext watched;
                calls();
            });
        });
        audio.join();
    }
}

// 13. The sanitizer must see a call made inside the module, or a clean group 6 proves
// nothing. The fault-test module, armed to throw from its process call, allocates the
// exception there; this group passes only when the sanitizer reports that allocation.
void groupRealtimeCanary() {
    Loaded loaded;
    const std::string file =
        gPluginPath.find('/') == std::string::npos ? "./" + gPluginPath : gPluginPath;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    using InjectFault = void (*)(int entry, int kind);
    auto inject =
        handle != nullptr ? reinterpret_cast<InjectFault>(dlsym(handle, "qvInjectFault")) : nullptr;
    check(inject != nullptr,
          "the canary needs a module that can be armed: QuorviVoiceFaultTest.so");
    auto p = loaded.create();
    start(*p, 44100.f, 256);
    std::vector<float> l(256, 0.1f), r(256, 0.1f), ol(256), orr(256);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    {
        // Unarmed, the same call is clean: the report below is the armed fault's alone.
        RealtimeContext watched;
        p->processReplacing(in, out, 256);
    }
    const int processEntry = 3;
    const int throwFault = 4;
    inject(processEntry, throwFault);
    {
        RealtimeContext watched;
        p->processReplacing(in, out, 256);
    }
    fail("no report of the allocation made inside the module's process call");
}
#endif

// Where two state texts part, with a little of each around it, so that a failure says
// which field moved.
std::string firstDifference(const std::string& a, const std::string& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    if (at == a.size() && at == b.size())
        return "";
    const std::size_t from = at > 40 ? at - 40 : 0;
    const auto commas = std::count(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(at), ',');
    return " (at byte " + std::to_string(at) + ", after " + std::to_string(commas) + " commas: \"" +
           a.substr(from, 100) + "\" against \"" + b.substr(from, 100) + "\")";
}

// 8. Threads: audio in 32-sample blocks while the host saves the state on another thread
// and, as far as the format allows it there, sets and reads parameters from four threads
// and restores what it saved; a neighbour instance set up, run and torn down beside it.
// Where restore must not run beside processing (LV2 without state:threadSafeRestore) the
// host stops the audio for it, as such hosts do, in rounds: every saved text restores.
void groupThreads() {
    ModuleUnderTest module;
    const Concurrency may = module.concurrency();
    auto p = module.create(48000.f);
    p->activate(32);
    std::atomic<bool> ok{true};
    const int rounds = may.restoreWhileProcessing ? 1 : 10;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<bool> running{true};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            std::mt19937 rng(static_cast<unsigned>(gSeed) + static_cast<unsigned>(round));
            std::vector<float> l(32), r(32), ol(32), orr(32);
            std::uniform_real_distribution<float> d(-0.5f, 0.5f);
            std::uniform_real_distribution<float> unit(0.f, 1.f);
            for (long block = 0; running; ++block) {
                for (int i = 0; i < 32; ++i) l[i] = r[i] = d(rng);
                float* in[2] = {l.data(), r.data()};
                float* out[2] = {ol.data(), orr.data()};
                if (!may.parameterWrites) {
                    for (int k = 0; k < 4; ++k) p->setParameter((block * 4 + k) % 48, unit(rng));
                }
                if (block % 16 == 0)
                    p->queueMidi(static_cast<int>(block % 32), 0x90, 48 + block % 24, 100);
                p->process(in, out, 32);
                for (int i = 0; i < 32; ++i) {
                    if (!std::isfinite(ol[i]))
                        ok = false;
                }
            }
        });
        if (may.parameterWrites) {
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&, t] {
                    std::mt19937 rng(static_cast<unsigned>(gSeed + t));
                    std::uniform_real_distribution<float> unit(0.f, 1.f);
                    for (int i = 0; i < 20000; ++i) p->setParameter((t * 12 + i) % 48, unit(rng));
                });
            }
        }
        if (may.parameterReads) {
            threads.emplace_back([&] {
                for (int i = 0; i < 20000 / 48; ++i) {
                    for (float v : p->parameters()) {
                        if (!std::isfinite(v))
                            ok = false;
                    }
                }
            });
        }
        std::string last;
        std::mt19937 rng(static_cast<unsigned>(gSeed));
        for (int i = 0; i < 200 / rounds; ++i) {
            last = p->saveState();
            if (may.restoreWhileProcessing && !p->restoreState(last))
                ok = false;
            // Another track's instance comes and goes while this one plays.
            if (i % 20 == 0) {
                auto neighbour = module.create(44100.f);
                neighbour->activate(64);
                for (int b = 0; b < 4; ++b) guardedBlock(*neighbour, 64, rng, true);
                check(!neighbour->saveState().empty(), "the neighbour saved nothing");
                neighbour->deactivate();
            }
        }
        for (std::size_t i = 1; i < threads.size(); ++i) threads[i].join();
        running = false;
        threads[0].join();
        if (!may.restoreWhileProcessing) {
            check(p->restoreState(last), "a state saved beside processing was refused");
            const std::string again = p->saveState();
            check(again == last, "a state saved beside processing restores otherwise" +
                                     firstDifference(last, again));
        }
    }
    check(ok, "non-finite output, a bad parameter read or a refused chunk");
}

// count random events (MIDI with any bytes, one in eight a sysex header) in one list.
void sendRandomMidi(PluginInstance& p, std::mt19937& rng, int count) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<vst::MidiEvent> events(static_cast<std::size_t>(count));
    std::vector<unsigned char> block(sizeof(vst::Events) + sizeof(void*) * (count + 2));
    auto* list = reinterpret_cast<vst::Events*>(block.data());
    list->numEvents = count;
    for (int i = 0; i < count; ++i) {
        vst::MidiEvent& e = events[static_cast<std::size_t>(i)];
        e = vst::MidiEvent{};
        e.type = byte(rng) % 8 == 0 ? vst::kEventTypeSysex : vst::kEventTypeMidi;
        e.byteSize = sizeof e;
        e.deltaFrames = byte(rng) % 128;
        for (int k = 0; k < 3; ++k) e.midiData[k] = static_cast<unsigned char>(byte(rng));
        list->events[i] = reinterpret_cast<vst::Event*>(&e);
    }
    check(p.dispatch(vst::kOpProcessEvents, 0, 0, list) == 1, "process events result");
}

// 7. MIDI fuzz.
void groupMidi() {
    Loaded loaded;
    std::mt19937 rng(static_cast<unsigned>(gSeed));
    auto p = loaded.create();
    start(*p, 48000.f, 128);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 300; ++round) {
        const int count = round % 50 == 0 ? (round % 100 == 0 ? 0 : 2048) : byte(rng) % 64;
        sendRandomMidi(*p, rng, count);
        guardedBlock(*p, 128, rng, true);
    }
}

// 9. State round trips and invalid states.
void groupChunks() {
    ModuleUnderTest module;
    std::mt19937 rng(static_cast<unsigned>(gSeed));
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    for (int state = 0; state < 1000; ++state) {
        auto a = module.create(44100.f);
        a->selectProgram(state % a->numPrograms());
        for (int k = 0; k < 48; ++k) a->setParameter(k, unit(rng));
        a->applyParameters();
        const std::string saved = a->saveState();
        auto b = module.create(44100.f);
        check(b->restoreState(saved), "saved state refused");
        check(b->saveState() == saved, "re-save differs");
        // The text holds six decimals.
        const std::array<float, 48> before = a->parameters();
        const std::array<float, 48> after = b->parameters();
        for (std::size_t k = 0; k < 48; ++k) {
            check(std::fabs(before[k] - after[k]) <= 6e-7f, "parameters");
        }
        if (state % 50 == 0) {
            auto c = module.create(44100.f);
            c->restoreState(saved);
            b->activate(256);
            c->activate(256);
            std::mt19937 same1(7), same2(7);
            for (int k = 0; k < 20; ++k) {
                std::vector<float> l(256), r(256), o1(256), o2(256), p1(256), p2(256);
                std::uniform_real_distribution<float> d(-0.5f, 0.5f);
                for (int i = 0; i < 256; ++i) l[i] = r[i] = d(same1);
                float* in[2] = {l.data(), r.data()};
                float* out1[2] = {o1.data(), p1.data()};
                float* out2[2] = {o2.data(), p2.data()};
                b->process(in, out1, 256);
                c->process(in, out2, 256);
                check(o1 == o2 && p1 == p2, "two restored instances sound different");
            }
        }
    }
    auto p = module.create(44100.f);
    const std::string valid = p->saveState();
    for (std::size_t n = 0; n <= valid.size(); ++n) p->restoreState(valid.substr(0, n));
    // Hosts store what they read back: every restored value lies in 0..1, or the state
    // was refused and nothing changed.
    auto inRange = [&](const std::string& what) {
        const std::array<float, 48> values = p->parameters();
        for (int k = 0; k < 48; ++k) {
            const float v = values[static_cast<std::size_t>(k)];
            check(v >= 0.f && v <= 1.f,
                  what + ": parameter " + std::to_string(k) + " reads " + std::to_string(v));
        }
    };
    for (int i = 0; i < 3; ++i) {
        std::string noise(1 << 20, '\0');
        for (char& c : noise) c = static_cast<char>(rng());
        p->restoreState(noise);
        inRange("random bytes");
        // An LV2 string ends at its first zero: the same noise without one reaches the parser.
        std::replace(noise.begin(), noise.end(), '\0', '\1');
        p->restoreState(noise);
        inRange("random bytes without a zero");
    }
    for (const char* wide : {"1e30", "-5", "1e38", "-0.0000001"}) {
        std::string text = "QUORVIVOICE_V4:0:Wide:";
        for (int k = 0; k < 48; ++k) text += std::string(k ? "," : "") + wide;
        check(p->restoreState(text), "a text with wide values is read");
        inRange(std::string("values of ") + wide);
        std::vector<float> floats(49, std::strtof(wide, nullptr));
        std::string binary(reinterpret_cast<const char*>(floats.data()), 196);
        std::memset(binary.data(), 0, 4);
        p->restoreState(binary);
        inRange(std::string("binary values of ") + wide);
    }
    {
        const std::string before = p->saveState();
        std::string future = "QUORVIVOICE_V5:" + before.substr(15);
        future.resize(std::max<std::size_t>(future.size(), 400), '0');
        check(!p->restoreState(future), "a state of an unknown version is refused");
        check(p->saveState() == before, "a refused state changed nothing");
    }
    if (Lv2UnderTest* lv2 = p->lv2()) {
        // What an LV2 host may hand over besides a good string: no such key, an empty
        // value, a value of another type, a string without its terminating zero.
        check(p->restoreState(valid), "the first saved state restores");
        const std::string before = p->saveState();
        check(!lv2->restoreRaw(nullptr, 0, true) && p->saveState() == before,
              "a state without the chunk key changed the instance or was taken");
        check(!lv2->restoreRaw(valid.c_str(), 0, true) && p->saveState() == before,
              "an empty value changed the instance or was taken");
        check(!lv2->restoreRaw(valid.c_str(), valid.size() + 1, false) && p->saveState() == before,
              "a value typed as a chunk was taken for the text");
        auto q = module.create(48000.f);
        q->setParameter(14, 0.25f);
        q->applyParameters();
        const std::string text = q->saveState();
        check(lv2->restoreRaw(text.data(), text.size(), true) && p->saveState() == text,
              "a string without its terminating zero is not read to its end");
        // Hosts restore a session before they connect the ports, which then hold what the
        // host had before: no change to play over the restored state, unlike what the host
        // writes after the first run.
        auto stateOf = [&](float dryWet) {
            auto s = module.create(44100.f);
            for (int k = 0; k < 48; ++k) s->setParameter(k, k == 14 ? dryWet : 0.25f);
            s->applyParameters();
            return std::make_pair(s->saveState(), s->parameters());
        };
        const auto [restored, restoredValues] = stateOf(0.25f);
        auto late = module.create(44100.f, false);
        check(late->restoreState(restored), "a state restored before the ports are connected");
        for (int k = 0; k < 48; ++k) late->setParameter(k, 0.75f);
        late->lv2()->connectControls();
        late->applyParameters();
        check(late->parameters() == restoredValues,
              "the first run put the ports over a state restored before they were connected");
        late->setParameter(14, 0.5f);
        late->applyParameters();
        check(late->parameters() == stateOf(0.5f).second,
              "a port written after the first run was not applied");
    }
    std::string words = "QUORVIVOICE_V4:x:y:";
    for (int k = 0; k < 48; ++k) words += "abc,";
    words += ":q:w:e:r:t:y:u;i;o:p:a:s:d";
    p->restoreState(words);
    p->activate(256);
    guardedBlock(*p, 256, rng, true);
}

// 10. The plug-in leaves the locale alone, and its text does not depend on it.
void groupLocale() {
    Loaded loaded;
    const std::string before = std::setlocale(LC_ALL, nullptr);
    auto p = loaded.create();
    start(*p, 44100.f, 256);
    const std::string text = chunkOf(*p);
    check(std::setlocale(LC_ALL, nullptr) == before, "the plug-in changed the C locale");
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    std::locale::global(std::locale(std::locale::classic(), new Comma));
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"}) std::setlocale(LC_NUMERIC, name);
    check(chunkOf(*p) == text, "the chunk text depends on the locale");
}

// 11. Host callback discipline.
void groupCallbacks() {
    Loaded loaded;
    std::mt19937 rng(static_cast<unsigned>(gSeed));
    auto p = loaded.create();
    const int at44k = expectedLatency(44100.f);
    const int at48k = expectedLatency(48000.f);
    gHost.ioChanged = 0;
    gHost.automate = 0;
    check(p->latencySamples() == at44k, "initial delay before a rate");
    start(*p, 48000.f, 256);
    check(gHost.ioChanged == 1 && p->latencySamples() == at48k, "one notification per change");
    p->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 48000.f);
    p->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 48000.4f);
    check(gHost.ioChanged == 1, "no notification without a change");
    for (int i = 0; i < 100; ++i) {
        p->setParameter(i % 48, 0.3f);
        guardedBlock(*p, 256, rng, true);
    }
    check(gHost.automate == 0, "automation calls without an editor");
}

// 12. A soak: random sequences of the other groups' actions on one instance for a time,
// with now and then a second instance restored from its state. Several children run it at
// once, each with its own seed.
int gSoakSeconds = 5;
int gSoakChildren = 4;

enum SoakAction {
    kSoakParameter,
    kSoakProgram,
    kSoakChunk,
    kSoakMains,
    kSoakRate,
    kSoakMidi,
    kSoakTexts,
    kSoakHostile,
    kSoakRestoredInstance,
    kSoakBlock,
};

void groupSoak() {
    Loaded loaded;
    std::mt19937 rng(static_cast<unsigned>(gSeed));
    auto p = loaded.create();
    start(*p, 44100.f, 1024);
    // Mostly audio, as in a session; a second instance costs an engine set-up, so rarely.
    std::discrete_distribution<int> action({10, 3, 2, 2, 2, 6, 2, 4, 1, 40});
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> len(1, 2048);
    const float rates[] = {22050.f, 44100.f, 48000.f, 96000.f, 44100.5f};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(gSoakSeconds);
    long steps = 0;
    // Hostile samples given to a bypassed plug-in come back one latency later, as they are.
    long processed = 0;
    long rawUntil = 0;
    while (std::chrono::steady_clock::now() < end) {
        switch (action(rng)) {
            case kSoakParameter:
                p->setParameter(byte(rng) % 48, unit(rng));
                break;
            case kSoakProgram:
                p->dispatch(vst::kOpSetProgram, 0, byte(rng) % 63);
                break;
            case kSoakChunk: {
                const std::string saved = chunkOf(*p);
                check(p->dispatch(vst::kOpSetChunk, 0, static_cast<std::intptr_t>(saved.size()),
                                  const_cast<char*>(saved.data())) == 1,
                      "refused own chunk");
                break;
            }
            case kSoakMains:
                p->dispatch(vst::kOpMainsChanged, 0, byte(rng) % 2);
                break;
            case kSoakRate:
                p->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, rates[byte(rng) % 5]);
                break;
            case kSoakMidi: {
                sendRandomMidi(*p, rng, byte(rng) % 64);
                break;
            }
            case kSoakTexts: {
                const int ops[] = {vst::kOpGetParamName, vst::kOpGetParamLabel,
                                   vst::kOpGetParamDisplay};
                const int op = ops[byte(rng) % 3];
                char buf[8 + 16];
                std::memset(buf, 0x5A, sizeof buf);
                p->dispatch(op, byte(rng) % 48, 0, buf);
                check(std::memchr(buf, 0, 8) != nullptr, "text not terminated within 8 bytes");
                for (std::size_t i = 8; i < sizeof buf; ++i)
                    check(buf[i] == 0x5A, "text past 8 bytes");
                break;
            }
            case kSoakHostile: {
                const float hostile[] = {NAN, INFINITY, -INFINITY, 1e-40f, 1e30f, 0.9f};
                const int n = 1 + byte(rng);
                std::vector<float> l(n), r(n), ol(n), orr(n);
                for (int i = 0; i < n; ++i) {
                    l[i] = hostile[byte(rng) % 6];
                    r[i] = hostile[byte(rng) % 6];
                }
                float* in[2] = {l.data(), r.data()};
                float* out[2] = {ol.data(), orr.data()};
                const bool bypassed = p->getParameter(16) > 0.5f;
                p->processReplacing(in, out, n);
                processed += n;
                if (bypassed)
                    rawUntil = processed + p->latencySamples();
                for (int i = 0; i < n && !bypassed && processed - n + i >= rawUntil; ++i) {
                    check(std::isfinite(ol[i]) && std::isfinite(orr[i]),
                          "non-finite output from hostile input");
                }
                break;
            }
            case kSoakRestoredInstance: {
                const std::string saved = chunkOf(*p);
                auto q = loaded.create();
                check(q->dispatch(vst::kOpSetChunk, 0, static_cast<std::intptr_t>(saved.size()),
                                  const_cast<char*>(saved.data())) == 1,
                      "a second instance refused the first one's state");
                check(chunkOf(*q) == saved, "the restored instance saves other state");
                start(*q, rates[byte(rng) % 5], 512);
                guardedBlock(*q, len(rng), rng, true);
                break;
            }
            default: {
                const int n = len(rng);
                guardedBlock(*p, n, rng, unit(rng) < 0.8f, processed >= rawUntil);
                processed += n;
                break;
            }
        }
        ++steps;
    }
    check(steps > 100, "the soak made progress");
    std::printf("    soak%s: %ld steps\n", gChildLabel.c_str(), steps);
    std::fflush(stdout);
}

// How a group runs: once in one child; the soak, in several children at once for the
// soak time; a canary, only when named, and passing only on a sanitizer report.
enum class GroupKind { Once, Soak, Canary };

// Groups written against PluginUnderTest run against the LV2 bundle too (--lv2); the
// others drive what only VST 2.x has (opcodes, the host callback, the fault trap's module
// cycles) and are left out then.
enum class Formats { Vst2Only, Both };

// Groups that make faults happen need the fault-injection build of the module, which only
// the builds made for it have; without it (a plain build) they are reported, not failed.
enum class Needs { Module, FaultModule };

struct Group {
    int number;
    const char* name;
    void (*run)();
    int timeoutSeconds;  // for the soak, on top of the soak time
    GroupKind kind = GroupKind::Once;
    Formats formats = Formats::Vst2Only;
    Needs needs = Needs::Module;
};

const Group kGroups[] = {
    {1, "descriptor, open and close", groupOpenClose, 120},
    {2, "state transitions", groupTransitions, 120},
    {3, "rates and block lengths", groupGrid, 300, GroupKind::Once, Formats::Both},
    {4, "parameter fuzz and programs", groupParameters, 300, GroupKind::Once, Formats::Both},
    {5, "finite output, silence", groupFinite, 300},
#ifdef QV_VALIDATOR_COUNTS_CALLS
    {6, "real-time safety (counted calls)", groupRealtime, 300, GroupKind::Once, Formats::Both},
#endif
#ifdef QV_VALIDATOR_RTSAN
    {6, "real-time safety (RealtimeSanitizer)", groupRealtimeSanitized, 300, GroupKind::Once,
     Formats::Both},
#endif
    {7, "MIDI fuzz", groupMidi, 120},
    {8, "threads", groupThreads, 300, GroupKind::Once, Formats::Both},
    {9, "state round trips, invalid states", groupChunks, 600, GroupKind::Once, Formats::Both},
    {10, "locale", groupLocale, 60},
    {11, "host callback discipline", groupCallbacks, 60},
    {12, "soak", groupSoak, 300, GroupKind::Soak},
    {14, "preparers on two threads", groupPreparers, 120},
#ifdef QV_VALIDATOR_RTSAN
    {13, "sanitizer sees the module (canary)", groupRealtimeCanary, 60, GroupKind::Canary},
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers own the fault signals, the alternate stacks and the address space in
    // their builds.
    {15, "two copies, unload, host fault", groupTwoCopiesUnload, 180},
    {16, "threads alive, then a fault", groupThreadCounts, 300, GroupKind::Once, Formats::Vst2Only,
     Needs::FaultModule},
    {17, "alternate stacks given back", groupAltStackReuse, 120, GroupKind::Once, Formats::Vst2Only,
     Needs::FaultModule},
    {18, "load/unload cycles, address space", groupLoadCycles, 300},
    {19, "alternate stack pool used up", groupAltStackPoolEmpty, 120, GroupKind::Once,
     Formats::Vst2Only, Needs::FaultModule},
    {20, "stack pool grows on UI calls", groupAltStackPoolGrows, 120},
#ifdef QV_VALIDATOR_COUNTS_CALLS
    {21, "a new thread's first call (counted)", groupFirstCallRealtime, 60},
#endif
#endif
};

struct Row {
    std::string number;
    std::string what;
    std::string result;
    double seconds = 0;
};

// Forks a child that runs the group with seed under the group's time limit; -1 if the
// fork failed.
pid_t startChild(const Group& g, std::uint64_t seed, const std::string& label) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        gSeed = seed;
        gChildLabel = label;
        const int limit = g.timeoutSeconds + (g.kind == GroupKind::Soak ? gSoakSeconds : 0);
        alarm(static_cast<unsigned>(limit));
        g.run();
        _exit(0);
    }
    return pid;
}

// "pass", "FAIL", "RT REPORT" (the sanitizer reported), "CRASH (signal N)" or "HANG".
std::string resultOf(const Group& g, int status) {
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (g.kind == GroupKind::Canary)
            return code == kRealtimeReportStatus ? "pass" : "FAIL";
        if (code == kRealtimeReportStatus)
            return "RT REPORT";
        return code == 0 ? "pass" : "FAIL";
    }
    if (WIFSIGNALED(status)) {
        return WTERMSIG(status) == SIGALRM
                   ? "HANG"
                   : "CRASH (signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    return "FAIL";
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

Row runOnce(const Group& g) {
    const auto t0 = std::chrono::steady_clock::now();
    Row row{std::to_string(g.number), g.name, "FAIL (fork)"};
    const pid_t pid = startChild(g, gSeed, "");
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        row.result = resultOf(g, status);
    row.seconds = secondsSince(t0);
    return row;
}

// Child k runs with the seed plus k; each row's time is until that child ended.
std::vector<Row> runSoak(const Group& g) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<Row> rows;
    std::vector<pid_t> pids;
    for (int k = 0; k < gSoakChildren; ++k) {
        const std::uint64_t seed = gSeed + static_cast<std::uint64_t>(k);
        const std::string number = std::to_string(g.number) + "." + std::to_string(k + 1);
        rows.push_back(
            {number, std::string(g.name) + ", seed " + std::to_string(seed), "FAIL (fork)"});
        pids.push_back(startChild(g, seed, " [" + number + ", seed " + std::to_string(seed) + "]"));
    }
    long running = std::count_if(pids.begin(), pids.end(), [](pid_t pid) { return pid > 0; });
    while (running > 0) {
        int status = 0;
        const pid_t done = waitpid(-1, &status, 0);
        if (done < 0)
            break;
        const auto it = std::find(pids.begin(), pids.end(), done);
        if (it == pids.end())
            continue;
        Row& row = rows[static_cast<std::size_t>(it - pids.begin())];
        row.result = resultOf(g, status);
        row.seconds = secondsSince(t0);
        --running;
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* env = std::getenv("QUORVI_PLUGIN"); env != nullptr && *env != '\0')
        gPluginPath = env;
    std::vector<int> only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--plugin" && i + 1 < argc) {
            gPluginPath = argv[++i];
        } else if (a == "--fault-plugin" && i + 1 < argc) {
            gFaultPluginPath = argv[++i];
        } else if (a == "--lv2" && i + 1 < argc) {
            gFormat = Format::Lv2;
            gLv2BundlePath = argv[++i];
        } else if (a == "--group" && i + 1 < argc) {
            only.push_back(std::atoi(argv[++i]));
        } else if (a == "--soak-seconds" && i + 1 < argc) {
            gSoakSeconds = std::atoi(argv[++i]);
        } else if (a == "--soak-children" && i + 1 < argc) {
            gSoakChildren = std::clamp(std::atoi(argv[++i]), 1, 64);
        } else if (a == "--seed" && i + 1 < argc) {
            gSeed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--plugin PATH] [--fault-plugin PATH] [--lv2 BUNDLE] [--group N]...\n"
                "          [--seed S] [--soak-seconds S] [--soak-children N]\n",
                argv[0]);
            return 2;
        }
    }
#ifdef QV_VALIDATOR_RTSAN
    __sanitizer_set_death_callback(onRealtimeReport);
    std::atexit(onRealtimeReport);
#endif
    const bool lv2 = gFormat == Format::Lv2;
    std::printf("quorvi-validate: %s%s, seed %llu\n", lv2 ? "LV2 " : "",
                (lv2 ? gLv2BundlePath : gPluginPath).c_str(),
                static_cast<unsigned long long>(gSeed));
    std::printf("%-5s %-36s %-10s %s\n", "grp", "what", "result", "seconds");
    bool allPass = true;
    for (const Group& g : kGroups) {
        const bool named = std::find(only.begin(), only.end(), g.number) != only.end();
        if (!named && (!only.empty() || g.kind == GroupKind::Canary))
            continue;
        if (lv2 && g.formats == Formats::Vst2Only) {
            std::printf("%-5d %-36s %-10s\n", g.number, g.name, "VST 2.x only");
            continue;
        }
        if (g.needs == Needs::FaultModule && gFaultPluginPath.empty()) {
            std::printf("%-5d %-36s %-10s\n", g.number, g.name, "needs the fault-injection module");
            continue;
        }
        const std::vector<Row> rows =
            g.kind == GroupKind::Soak ? runSoak(g) : std::vector<Row>{runOnce(g)};
        for (const Row& row : rows) {
            std::printf("%-5s %-36s %-10s %.1f\n", row.number.c_str(), row.what.c_str(),
                        row.result.c_str(), row.seconds);
            allPass = allPass && row.result == "pass";
        }
        std::fflush(stdout);
    }
    return allPass ? 0 : 1;
}
