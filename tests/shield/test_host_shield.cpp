// The Host shield through the built modules, each case in a child process of its own:
// the fault-injection build faults on demand at a chosen entry point, and the shipped
// build must leave faults outside it to the host's own handler.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/shield/child_checks.h"
#include "tools/host/plugin_host.h"

namespace qv::test {
namespace {

enum Entry { kDispatcher = 0, kGetParameter = 1, kSetParameter = 2, kProcess = 3, kStateBuild = 5 };
enum Kind { kIntegerDivide = 1, kNullWrite = 2, kStackOverflow = 3, kThrow = 4 };

const char* componentOf(int entry) {
    const char* names[] = {"VSTDispatcher", "VSTGetParameter", "VSTSetParameter",
                           "VSTProcessReplacing"};
    return names[entry];
}

const char* textOf(int kind) {
    switch (kind) {
        case kIntegerDivide:
            return "0xC0000094 (INT_DIVIDE_BY_ZERO)";
        case kNullWrite:
            return "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)";
        case kStackOverflow:
            return "0xC00000FD (STACK_OVERFLOW)";
        default:
            return "0xE06D7363 (CPP_EXCEPTION)";
    }
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct FaultyPlugin {
    std::unique_ptr<host::PluginLibrary> library;
    std::unique_ptr<host::PluginInstance> instance;
    void (*inject)(int, int) = nullptr;

    FaultyPlugin() {
        std::string error;
        library = host::PluginLibrary::load(QV_FAULT_PLUGIN_PATH, error);
        check(library != nullptr, error);
        instance =
            std::make_unique<host::PluginInstance>(library->createEffect(host::basicHostCallback));
        void* handle = dlopen(QV_FAULT_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
        inject = reinterpret_cast<void (*)(int, int)>(dlsym(handle, "qvInjectFault"));
        check(inject != nullptr, "no fault hook in the test module");
        instance->dispatch(0);
        instance->dispatch(10, 0, 0, nullptr, 44100.f);
        instance->dispatch(12, 0, 1);
    }

    // One block of a sine, a latency and 256 samples long; true when the output is the
    // input one latency late, bit for bit, in place or out of place: the tripped plug-in
    // keeps its place on the grid.
    bool passesThrough(bool inPlace) {
        const int d = instance->latencySamples();
        const int n = d + 256;
        std::vector<float> l(static_cast<std::size_t>(n)), r(l.size());
        for (int i = 0; i < n; ++i) {
            l[i] = 0.3f * std::sin(0.05f * i);
            r[i] = 0.2f * std::cos(0.07f * i);
        }
        const std::vector<float> l0 = l, r0 = r;
        std::vector<float> ol(l.size(), 9.f), orr(l.size(), 9.f);
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        if (inPlace) {
            instance->processReplacing(in, in, n);
        } else {
            instance->processReplacing(in, out, n);
        }
        const std::vector<float>& left = inPlace ? l : ol;
        const std::vector<float>& right = inPlace ? r : orr;
        for (int i = d; i < n; ++i) {
            if (left[i] != l0[i - d] || right[i] != r0[i - d])
                return false;
        }
        return true;
    }
};

void callEntry(FaultyPlugin& p, int entry, std::intptr_t& dispatched, float& got) {
    switch (entry) {
        case kDispatcher:
            dispatched = p.instance->dispatch(49);
            break;  // vendor version
        case kGetParameter:
            got = p.instance->getParameter(3);
            break;
        case kSetParameter:
            p.instance->setParameter(3, 0.5f);
            break;
        default:
            (void)p.passesThrough(false);
            break;
    }
}

// Every entry point with every kind of fault: its record, its neutral result, and the
// tripped pass-through (or not, for get parameter).
void entryCase(int entry, int kind) {
    const std::string dir = freshConfigDir("entry");
    FaultyPlugin p;
    check(!p.passesThrough(false), "the engine processes before the fault");
    p.inject(entry, kind);
    std::intptr_t dispatched = -1;
    float got = -1.f;
    if (entry == kProcess) {
        check(p.passesThrough(false), "the faulting block is its input, delayed");
    } else {
        callEntry(p, entry, dispatched, got);
    }
    if (entry == kDispatcher)
        check(dispatched == 0, "a faulting request returns 0");
    if (entry == kGetParameter)
        check(got == 0.f, "a faulting get parameter returns 0");
    const std::string log = logOf(dir);
    check(countOf(log, "[QUORVI HOST SHIELD ACTIVE]") == 1, "one record:\n" + log);
    check(log.find(std::string("  Component: ") + componentOf(entry) + "\n") != std::string::npos,
          "component in:\n" + log);
    check(log.find(std::string("  Exception: ") + textOf(kind) + "\n") != std::string::npos,
          "exception text in:\n" + log);
    check(log.find("  Action:    DAW SHIELDED. Auto-bypassed cleanly without host crash.\n\n") !=
              std::string::npos,
          "action line");
    if (entry == kGetParameter) {
        check(!p.passesThrough(false), "get parameter does not trip");
    } else {
        check(p.passesThrough(false) && p.passesThrough(true),
              "tripped: later blocks pass through");
        // Parameters, programs and chunks keep working while tripped.
        p.instance->setParameter(5, 0.25f);
        check(p.instance->getParameter(5) == 0.25f, "parameters while tripped");
        check(p.instance->dispatch(2, 0, 7) == 1 && p.instance->dispatch(3) == 7,
              "programs while tripped");
        void* chunk = nullptr;
        check(p.instance->dispatch(23, 0, 0, &chunk) > 0, "chunks while tripped");
    }
    _exit(0);
}

struct EntryKind {
    int entry, kind;
};

class ShieldEntries : public ::testing::TestWithParam<EntryKind> {};

TEST_P(ShieldEntries, FaultIsLoggedAnsweredNeutrallyAndBypassed) {
    const EntryKind c = GetParam();
    EXPECT_EXIT(entryCase(c.entry, c.kind), ::testing::ExitedWithCode(0), "");
}

std::vector<EntryKind> allEntryKinds() {
    std::vector<EntryKind> out;
    for (int e : {kDispatcher, kGetParameter, kSetParameter, kProcess}) {
        for (int k : {kIntegerDivide, kNullWrite, kStackOverflow, kThrow}) out.push_back({e, k});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryEntryAndKind, ShieldEntries, ::testing::ValuesIn(allEntryKinds()));

// A host that gets no chunk saves the session without the plug-in's state; after one good
// save, a fault while the next text is built still hands out that good text.
TEST(Shield, AFaultWhileBuildingTheStateHandsOutTheLastGoodText) {
    auto body = [](int kind) {
        const std::string dir = freshConfigDir("state");
        FaultyPlugin p;
        void* data = nullptr;
        p.inject(kStateBuild, kind);
        check(p.instance->dispatch(23, 0, 0, &data) == 0, "no good text yet: 0");
        p.instance->setParameter(3, 0.25f);
        const std::intptr_t n = p.instance->dispatch(23, 0, 0, &data);
        check(n > 0, "a good save");
        const std::string good(static_cast<const char*>(data), static_cast<std::size_t>(n));
        p.instance->setParameter(3, 0.75f);
        p.inject(kStateBuild, kind);
        data = nullptr;
        const std::intptr_t again = p.instance->dispatch(23, 0, 0, &data);
        check(again == n && data != nullptr &&
                  std::string(static_cast<const char*>(data), static_cast<std::size_t>(n)) == good,
              "the faulting save hands out the good text");
        const std::string log = logOf(dir);
        check(countOf(log, "[QUORVI HOST SHIELD ACTIVE]") == 2, "a record per fault:\n" + log);
        check(countOf(log, "  Component: VSTDispatcher\n") == 2, "the request is named");
        check(log.find("  Action:    DAW SHIELDED. State text failed; the host got the last one "
                       "saved.\n\n") != std::string::npos,
              "the record says what the host got:\n" + log);
        check(p.passesThrough(false), "the fault trips the shield");
        _exit(0);
    };
    for (int kind : {kNullWrite, kThrow, kStackOverflow}) {
        EXPECT_EXIT(body(kind), ::testing::ExitedWithCode(0), "") << "fault kind " << kind;
    }
}

TEST(Shield, TwoStackOverflowsInARowAreBothCaught) {
    auto body = []() {
        const std::string dir = freshConfigDir("twice");
        FaultyPlugin p;
        for (int i = 0; i < 2; ++i) {
            p.inject(kDispatcher, kStackOverflow);
            check(p.instance->dispatch(49) == 0, "overflow answered 0");
        }
        check(countOf(logOf(dir), "STACK_OVERFLOW") == 2, "two records");
        check(p.instance->dispatch(49) == 4310, "the dispatcher still answers");
        _exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST(Shield, FaultsOnTwoThreadsAtOnceAreBothHandled) {
    auto body = []() {
        freshConfigDir("threads");
        FaultyPlugin p;
        p.inject(kDispatcher, kNullWrite);
        p.inject(kGetParameter, kIntegerDivide);
        std::intptr_t a = -1;
        float b = -1.f;
        std::thread first([&] { a = p.instance->dispatch(49); });
        std::thread second([&] { b = p.instance->getParameter(3); });
        first.join();
        second.join();
        check(a == 0 && b == 0.f, "both answered neutrally");
        _exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST(Shield, RecordIsAppendedToAnExistingLog) {
    auto body = []() {
        const std::string dir = freshConfigDir("append");
        std::filesystem::create_directories(dir + "/QuorviAudio/CrashReports");
        std::ofstream(dir + "/QuorviAudio/CrashReports/host_shield_log.txt") << "EARLIER RECORD\n";
        FaultyPlugin p;
        p.inject(kSetParameter, kThrow);
        p.instance->setParameter(1, 0.5f);
        const std::string log = logOf(dir);
        check(log.rfind("EARLIER RECORD\n[", 0) == 0, "earlier record kept:\n" + log);
        check(countOf(log, "CPP_EXCEPTION") == 1, "new record");
        _exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST(Shield, NoConfigFolderMeansNoLogAndTheSameBehaviour) {
    auto body = []() {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("HOME");
        FaultyPlugin p;
        p.inject(kProcess, kNullWrite);
        check(p.passesThrough(false), "the faulting block is its input, delayed");
        check(p.passesThrough(true), "tripped");
        _exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// A host's own crash handler must still see a fault that is not ours.
void hostHandler(int) {
    _exit(42);
}

TEST(Shield, FaultsOutsideThePluginReachTheHostsOwnHandler) {
    auto body = []() {
        signal(SIGSEGV, hostHandler);
        std::string error;
        auto library = host::PluginLibrary::load(QV_PLUGIN_PATH, error);
        check(library != nullptr, error);
        {
            host::PluginInstance instance(library->createEffect(host::basicHostCallback));
            instance.dispatch(10, 0, 0, nullptr, 48000.f);
            instance.dispatch(12, 0, 1);
            std::vector<float> l(128, 0.1f), r(128, 0.1f);
            float* io[2] = {l.data(), r.data()};
            instance.processReplacing(io, io, 128);
        }
        volatile int* null = nullptr;
        *null = 1;  // the host's own bug
        _exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(42), "");
}

// SIGSEGV sent to the audio thread while it is inside the plug-in: not a fault of ours,
// so the host's handler gets it instead of the plug-in tripping into pass-through.
TEST(Shield, SignalsSentFromOutsideAreNotTakenForFaults) {
    auto body = []() {
        signal(SIGSEGV, hostHandler);
        std::string error;
        auto library = host::PluginLibrary::load(QV_PLUGIN_PATH, error);
        check(library != nullptr, error);
        host::PluginInstance instance(library->createEffect(host::basicHostCallback));
        instance.dispatch(10, 0, 0, nullptr, 48000.f);
        instance.dispatch(12, 0, 1);
        std::atomic<bool> running{false};
        std::thread audio([&] {
            std::vector<float> l(4096, 0.1f), r(4096, 0.1f);
            float* io[2] = {l.data(), r.data()};
            for (;;) {
                instance.processReplacing(io, io, 4096);
                running.store(true);
            }
        });
        while (!running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pthread_kill(audio.native_handle(), SIGSEGV);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        _exit(0);  // only reached when the plug-in swallowed the signal
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(42), "");
}

TEST(Shield, HostHandlerStillRunsAfterThePluginIsUnloaded) {
    auto body = []() {
        signal(SIGSEGV, hostHandler);
        for (int i = 0; i < 3; ++i) {
            std::string error;
            auto library = host::PluginLibrary::load(QV_PLUGIN_PATH, error);
            check(library != nullptr, error);
            host::PluginInstance instance(library->createEffect(host::basicHostCallback));
        }
        volatile int* null = nullptr;
        *null = 1;
        _exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace qv::test
