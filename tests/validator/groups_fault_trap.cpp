// The process-wide fault trap attacked from outside: a second copy of the module, unloads
// in either order, hundreds of threads, threads that come and go, load/unload cycles and
// more threads than there are alternate signal stacks.
//
// Most cases end their process on purpose (a host's crash handler exits) or would end it
// by accident (a fault that nobody catches kills it), and each needs a module that has
// never seen another case, so every case runs in a child of the group's own and is judged
// by how that child ended.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/validator/validator_groups.h"
#include "tests/validator/validator_support.h"
#ifdef QV_VALIDATOR_COUNTS_CALLS
#include "realtime_probe.h"
#endif

namespace qv::validate {
namespace {

// The fault module's entry points and fault kinds (core/fault_injection.h).
constexpr int kSetParameterEntry = 2;
constexpr int kProcessEntry = 3;
constexpr int kNullWrite = 2;
constexpr int kStackOverflow = 3;

// A host's crash handler, as far as these cases care: it exits with a status of its own.
constexpr int kHostHandlerStatus = 71;

// Threads that only call in and wait need little stack; hundreds of them at the default
// 8 MiB would weigh more than the module under test. The faulting thread's stack is small
// too, so that its overflow comes after a few dozen frames.
constexpr std::size_t kWaitingThreadStack = 128 * 1024;
constexpr std::size_t kFaultingThreadStack = 256 * 1024;

// The host's bug: a write through a pointer the compiler cannot see is null.
int* volatile gHostNull = nullptr;

void hostCrashHandler(int, siginfo_t*, void*) {
    _exit(kHostHandlerStatus);
}

// Installed before the module is loaded, as a host installs its crash handler at start.
void installHostCrashHandler() {
    struct sigaction action {};
    action.sa_sigaction = hostCrashHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS}) sigaction(sig, &action, nullptr);
}

// Runs body in a child with a time limit; the child's wait status, or -1.
int runCase(const std::function<void()>& body, unsigned seconds) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        alarm(seconds);
        body();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status : -1;
}

std::string describe(int status) {
    if (status == -1)
        return "no child (fork or wait failed)";
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == kHostHandlerStatus)
            return "the host's crash handler ran";
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGALRM)
            return "hung";
        return "killed by signal " + std::to_string(sig) + " (" + strsignal(sig) +
               ") without any handler's verdict";
    }
    return "ended in an unknown way";
}

bool passed(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A configuration folder of the case's own, so that the shield log holds its records only;
// made before the case starts, so that the group removes it however the case ends.
std::string freshConfigDir() {
    char dir[] = "/tmp/qv_validator_trap_XXXXXX";
    check(mkdtemp(dir) != nullptr, "cannot make a temporary folder");
    setenv("XDG_CONFIG_HOME", dir, 1);
    return dir;
}

std::string shieldLog(const std::string& dir) {
    std::ifstream in(dir + "/QuorviAudio/CrashReports/host_shield_log.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A thread with a stack of the size asked for, which std::thread cannot choose.
class SizedThread {
public:
    SizedThread(std::size_t stackBytes, std::function<void()> body) : body_(std::move(body)) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, stackBytes);
        started_ = pthread_create(&thread_, &attr, &SizedThread::run, this) == 0;
        pthread_attr_destroy(&attr);
        check(started_, "cannot start a thread");
    }
    ~SizedThread() { join(); }
    SizedThread(const SizedThread&) = delete;
    SizedThread& operator=(const SizedThread&) = delete;

    void join() {
        if (started_)
            pthread_join(thread_, nullptr);
        started_ = false;
    }

private:
    static void* run(void* self) {
        static_cast<SizedThread*>(self)->body_();
        return nullptr;
    }

    std::function<void()> body_;
    pthread_t thread_{};
    bool started_ = false;
};

// The fault-injection module with one started instance and its arming hook.
struct FaultModule {
    Loaded loaded{gFaultPluginPath};
    std::unique_ptr<PluginInstance> instance;
    void (*inject)(int entry, int kind) = nullptr;

    FaultModule() {
        const std::string file = gFaultPluginPath.find('/') == std::string::npos
                                     ? "./" + gFaultPluginPath
                                     : gFaultPluginPath;
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) {
            inject = reinterpret_cast<void (*)(int, int)>(dlsym(handle, "qvInjectFault"));
            dlclose(handle);
        }
        check(inject != nullptr, "these groups need QuorviVoiceFaultTest.so (--fault-plugin)");
        instance = loaded.create();
        start(*instance, 48000.f, 256);
    }
};

// A tripped instance hands the host its input back unchanged, either at once or delayed by
// the latency it reports (so that it stays aligned with the tracks the host delays to
// match it). Blocks of a ramp that never repeats, out of place: true when the output is
// the input bit for bit in one of those two ways.
bool passesThrough(PluginInstance& p) {
    const int block = 256;
    const int latency = p.latencySamples();
    const int total = ((latency + 4 * block) / block + 1) * block;
    std::vector<float> inL(total), inR(total), outL(total), outR(total);
    for (int i = 0; i < total; ++i) {
        inL[i] = 0.5f * static_cast<float>(i) / static_cast<float>(total);
        inR[i] = -inL[i];
    }
    for (int at = 0; at < total; at += block) {
        float* in[2] = {inL.data() + at, inR.data() + at};
        float* out[2] = {outL.data() + at, outR.data() + at};
        p.processReplacing(in, out, block);
    }
    auto shiftedBy = [&](int delay) {
        for (int i = delay; i < total; ++i) {
            if (outL[i] != inL[i - delay] || outR[i] != inR[i - delay])
                return false;
        }
        return true;
    };
    return shiftedBy(0) || (latency > 0 && shiftedBy(latency));
}

// A thread that never called in before makes one call that faults as armed: a process
// call that overflows its stack, or a parameter write through a null pointer. Returns
// once the call has returned; a fault nobody catches ends the process instead.
void faultOnFreshThread(FaultModule& m, int kind) {
    SizedThread thread(kFaultingThreadStack, [&] {
        std::vector<float> l(256, 0.1f), r(256, 0.1f), ol(256), orr(256);
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        if (kind == kStackOverflow) {
            m.inject(kProcessEntry, kStackOverflow);
            m.instance->processReplacing(in, out, 256);
        } else {
            m.inject(kSetParameterEntry, kNullWrite);
            m.instance->setParameter(5, 0.5f);
        }
    });
    thread.join();
}

// The shield's verdict on that fault: one record naming the entry point and the fault,
// and the instance tripped into passing audio through.
void expectCaught(FaultModule& m, const std::string& dir, int kind) {
    const std::string log = shieldLog(dir);
    const char* component = kind == kStackOverflow ? "VSTProcessReplacing" : "VSTSetParameter";
    const char* exception = kind == kStackOverflow ? "0xC00000FD (STACK_OVERFLOW)"
                                                   : "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)";
    check(log.find(component) != std::string::npos && log.find(exception) != std::string::npos,
          std::string("the shield log has no record of ") + component + " / " + exception +
              "; it holds: \"" + log + "\"");
    check(passesThrough(*m.instance), "the tripped instance does not pass audio through");
}

// Threads that have each made one call into the plug-in and stay alive until this object
// goes; each notes the alternate signal stack it had after its call.
class WaitingThreads {
public:
    // afterEach(n) runs on the calling thread after the n-th thread has been started, for
    // what a host's UI thread does meanwhile.
    void start(PluginInstance& p, int count, const std::function<void(int)>& afterEach) {
        stacks_.assign(static_cast<std::size_t>(count), nullptr);
        for (int i = 0; i < count; ++i) {
            threads_.push_back(std::make_unique<SizedThread>(kWaitingThreadStack, [this, &p, i] {
                (void)p.getParameter(i % 48);
                stack_t stack{};
                sigaltstack(nullptr, &stack);
                std::unique_lock<std::mutex> lock(mutex_);
                stacks_[static_cast<std::size_t>(i)] =
                    (stack.ss_flags & SS_DISABLE) != 0 ? nullptr : stack.ss_sp;
                ++ready_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            }));
            afterEach(i + 1);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ready_ == count; });
    }

    // Until the first n threads have made their call: what a host's UI thread does next
    // then happens after those calls, however the threads were scheduled.
    void waitForCalls(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ready_ >= n; });
    }

    ~WaitingThreads() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        threads_.clear();
    }

    int withoutAltStack() {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (void* s : stacks_) n += s == nullptr ? 1 : 0;
        return n;
    }

    int distinctAltStacks() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::set<void*> distinct(stacks_.begin(), stacks_.end());
        distinct.erase(nullptr);
        return static_cast<int>(distinct.size());
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<void*> stacks_;
    std::vector<std::unique_ptr<SizedThread>> threads_;
    int ready_ = 0;
    bool released_ = false;
};

// What a host's UI thread asks while its workers start: a parameter's name.
void uiRequest(PluginInstance& p, int index) {
    char name[64] = {};
    p.dispatch(vst::kOpGetParamName, index % 48, 0, name);
}

// What a case saw of its threads' alternate stacks, told to the group across the fork.
struct StacksSeen {
    int distinct = -1;
    int without = -1;
};

StacksSeen* sharedStacksSeen() {
    void* page = mmap(nullptr, sizeof(StacksSeen), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    check(page != MAP_FAILED, "cannot map a page to share with the case");
    return new (page) StacksSeen;
}

// What the case wrote into the shared page, and the page given back.
StacksSeen takeStacksSeen(StacksSeen* seen) {
    const StacksSeen copy = *seen;
    munmap(seen, sizeof *seen);
    return copy;
}

long virtualSizeKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    return pages * (sysconf(_SC_PAGESIZE) / 1024);
}

const char* kindName(int kind) {
    return kind == kStackOverflow ? "stack overflow" : "null write";
}

}  // namespace

// 15. Two copies of the module (two files, so the loader really maps two), an instance of
// each, one or both unloaded as a host does (close, then dlclose), in either order; then
// the host faults in its own code. Its crash handler, installed before either copy, must
// run: a copy whose handler chains to the other copy's must never chain into unmapped code.
void groupTwoCopiesUnload() {
    char dir[] = "/tmp/qv_validator_copies_XXXXXX";
    check(mkdtemp(dir) != nullptr, "cannot make a temporary folder");
    const std::string copies[2] = {std::string(dir) + "/a/QuorviVoice.so",
                                   std::string(dir) + "/b/QuorviVoice.so"};
    for (const std::string& copy : copies) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(copy).parent_path(), error);
        std::filesystem::copy_file(gPluginPath, copy, error);
        check(!error, "cannot copy the module to " + copy + ": " + error.message());
    }
    struct Case {
        const char* what;
        std::vector<int> unload;  // copies unloaded, in this order (0: the first loaded)
    };
    const Case cases[] = {
        {"first-loaded copy unloaded", {0}},
        {"second-loaded copy unloaded", {1}},
        {"both unloaded, first-loaded first", {0, 1}},
        {"both unloaded, second-loaded first", {1, 0}},
    };
    bool allPassed = true;
    for (const Case& c : cases) {
        const int status = runCase(
            [&] {
                installHostCrashHandler();
                std::unique_ptr<Loaded> modules[2];
                std::unique_ptr<PluginInstance> instances[2];
                std::mt19937 rng(static_cast<unsigned>(gSeed));
                for (int k = 0; k < 2; ++k) {
                    modules[k] = std::make_unique<Loaded>(copies[k]);
                    instances[k] = modules[k]->create();
                    start(*instances[k], 48000.f, 256);
                    guardedBlock(*instances[k], 256, rng, true);
                }
                check(instances[0]->effect()->dispatcher != instances[1]->effect()->dispatcher,
                      "the loader mapped one module, not two copies");
                for (int k : c.unload) {
                    instances[k].reset();
                    modules[k].reset();
                }
                *gHostNull = 1;
                fail("the host's own fault was swallowed");
            },
            30);
        const bool ok =
            status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == kHostHandlerStatus;
        if (!ok) {
            std::fprintf(stderr, "    %s, then a host fault: %s\n", c.what,
                         describe(status).c_str());
            allPassed = false;
        }
    }
    std::filesystem::remove_all(dir);
    check(allPassed, "a host fault after an unload did not reach the host's crash handler");
}

// 16. Many threads alive that have each called in, then a fault on a thread that never
// called in before: the shield catches it, a stack overflow as much as a null write.
void groupThreadCounts() {
    bool allPassed = true;
    for (int count : {62, 63, 70, 300}) {
        for (int kind : {kStackOverflow, kNullWrite}) {
            const std::string dir = freshConfigDir();
            const int status = runCase(
                [&] {
                    FaultModule m;
                    WaitingThreads waiting;
                    waiting.start(*m.instance, count, [&](int n) {
                        if (n % 16 == 0)
                            uiRequest(*m.instance, n);
                    });
                    faultOnFreshThread(m, kind);
                    expectCaught(m, dir, kind);
                },
                30);
            std::filesystem::remove_all(dir);
            if (!passed(status)) {
                std::fprintf(stderr, "    %d threads alive, then a %s: %s\n", count, kindName(kind),
                             describe(status).c_str());
                allPassed = false;
            }
        }
    }
    check(allPassed, "a fault on a fresh thread was not caught while many threads lived");
}

// 17. A thread that ends gives its alternate stack back: after 1000 threads that came,
// called in and went, one after the other, sixteen live threads still get a stack each
// (more than the few stacks threads would share once the pool is empty), and a stack
// overflow on a fresh thread is caught.
void groupAltStackReuse() {
    StacksSeen* seen = sharedStacksSeen();
    const std::string dir = freshConfigDir();
    const int status = runCase(
        [seen, &dir] {
            FaultModule m;
            for (int i = 0; i < 1000; ++i) {
                SizedThread brief(kWaitingThreadStack,
                                  [&] { (void)m.instance->getParameter(i % 48); });
            }
            WaitingThreads waiting;
            waiting.start(*m.instance, 16, [](int) {});
            seen->distinct = waiting.distinctAltStacks();
            seen->without = waiting.withoutAltStack();
            faultOnFreshThread(m, kStackOverflow);
            expectCaught(m, dir, kStackOverflow);
        },
        60);
    std::filesystem::remove_all(dir);
    const StacksSeen after = takeStacksSeen(seen);
    std::printf(
        "    after 1000 threads came and went: 16 live threads on %d distinct alternate "
        "stacks, %d without one; then %s\n",
        after.distinct, after.without,
        passed(status) ? "the shield caught the overflow" : describe(status).c_str());
    std::fflush(stdout);
    check(after.without == 0 && after.distinct == 16,
          "the alternate stacks of threads that ended were not given back");
    check(passed(status), "a stack overflow after 1000 short-lived threads: " + describe(status));
}

// 18. Load/unload cycles as a host's plug-in scan does them: open, create, process a
// block, close, unload, 200 times. The address space must stay flat once the first cycles
// have set up what lasts for the process.
void groupLoadCycles() {
    std::mt19937 rng(static_cast<unsigned>(gSeed));
    auto cycle = [&] {
        Loaded loaded;
        auto p = loaded.create();
        start(*p, 48000.f, 256);
        guardedBlock(*p, 256, rng, true);
        p->close();
    };
    for (int i = 0; i < 10; ++i) cycle();
    const long settled = virtualSizeKiB();
    for (int i = 10; i < 200; ++i) cycle();
    const long last = virtualSizeKiB();
    std::printf("    virtual size %ld KiB after 10 cycles, %ld KiB after 200 (%+.1f KiB a cycle)\n",
                settled, last, static_cast<double>(last - settled) / 190.0);
    std::fflush(stdout);
    check(last - settled <= 1024, "the address space grew by " + std::to_string(last - settled) +
                                      " KiB over 190 load/unload cycles");
}

// 19. More live threads than the alternate stack pool can hold, with instances created on
// the UI thread meanwhile (each creation may grow the pool), then a stack overflow on a
// fresh thread: the shield catches it or the host's crash handler runs, never a death
// without any handler. A host with many workers must get a private stack for at least
// 256 of them.
void groupAltStackPoolEmpty() {
    constexpr int kThreads = 600;
    StacksSeen* seen = sharedStacksSeen();
    const std::string dir = freshConfigDir();
    const int status = runCase(
        [seen, &dir] {
            installHostCrashHandler();
            FaultModule m;
            std::vector<std::unique_ptr<PluginInstance>> more;
            WaitingThreads waiting;
            waiting.start(*m.instance, kThreads, [&](int n) {
                if (n % 32 == 0) {
                    waiting.waitForCalls(n);
                    more.push_back(m.loaded.create());
                } else if (n % 8 == 0) {
                    uiRequest(*m.instance, n);
                }
            });
            seen->distinct = waiting.distinctAltStacks();
            seen->without = waiting.withoutAltStack();
            faultOnFreshThread(m, kStackOverflow);
            expectCaught(m, dir, kStackOverflow);
        },
        60);
    std::filesystem::remove_all(dir);
    const StacksSeen after = takeStacksSeen(seen);
    std::printf("    %d live threads on %d distinct alternate stacks, %d without one; then %s\n",
                kThreads, after.distinct, after.without,
                passed(status) ? "the shield caught the overflow" : describe(status).c_str());
    std::fflush(stdout);
    const bool handled = passed(status) || (status != -1 && WIFEXITED(status) &&
                                            WEXITSTATUS(status) == kHostHandlerStatus);
    check(after.distinct >= 256, "only " + std::to_string(after.distinct) +
                                     " distinct alternate stacks for " + std::to_string(kThreads) +
                                     " live threads");
    check(handled, "a stack overflow with the pool used up: " + describe(status));
}

// 20. The pool grows on the UI thread's dispatcher calls, not only when an instance is
// created: with one instance, and the UI thread asking for a parameter name after every
// sixteen workers have started and called in, each of 300 workers gets an alternate stack
// of its own.
void groupAltStackPoolGrows() {
    constexpr int kThreads = 300;
    StacksSeen* seen = sharedStacksSeen();
    const int status = runCase(
        [seen] {
            Loaded loaded;
            auto p = loaded.create();
            start(*p, 48000.f, 256);
            WaitingThreads waiting;
            waiting.start(*p, kThreads, [&](int n) {
                if (n % 16 == 0) {
                    waiting.waitForCalls(n);
                    uiRequest(*p, n);
                }
            });
            seen->distinct = waiting.distinctAltStacks();
            seen->without = waiting.withoutAltStack();
        },
        60);
    const StacksSeen after = takeStacksSeen(seen);
    check(passed(status), "starting the workers: " + describe(status));
    std::printf("    %d workers on %d distinct alternate stacks, %d without one\n", kThreads,
                after.distinct, after.without);
    std::fflush(stdout);
    check(after.distinct == kThreads && after.without == 0,
          "workers share alternate stacks although the UI thread called in between their "
          "starts");
}

#ifdef QV_VALIDATOR_COUNTS_CALLS
// 21. A thread's first calls, which choose its alternate stack, allocate, lock and block
// nothing: neither in a plain host nor in one whose libraries already hold the thread-key
// numbers that the C library keeps inside each thread (a key past those allocates on a
// thread's first value).
void groupFirstCallRealtime() {
    bool allPassed = true;
    for (int hostKeys : {0, 40}) {
        const int status = runCase(
            [hostKeys] {
                for (int k = 0; k < hostKeys; ++k) {
                    pthread_key_t key;
                    check(pthread_key_create(&key, nullptr) == 0, "cannot create a thread key");
                }
                Loaded loaded;
                auto p = loaded.create();
                start(*p, 48000.f, 256);
                std::vector<float> l(256, 0.1f), r(256, 0.1f), ol(256), orr(256);
                float* in[2] = {l.data(), r.data()};
                float* out[2] = {ol.data(), orr.data()};
                qv::test::RealtimeCounts counts;
                SizedThread audio(kFaultingThreadStack, [&] {
                    qv::test::RealtimeProbe probe;
                    p->processReplacing(in, out, 256);
                    (void)p->getParameter(3);
                    counts = probe.counts();
                });
                audio.join();
                check(counts.allocations == 0 && counts.frees == 0 && counts.locks == 0 &&
                          counts.blockingCalls == 0,
                      "a new thread's first calls: " + std::to_string(counts.allocations) +
                          " allocations, " + std::to_string(counts.frees) + " frees, " +
                          std::to_string(counts.locks) + " locks, " +
                          std::to_string(counts.blockingCalls) + " blocking calls");
            },
            30);
        if (!passed(status)) {
            std::fprintf(stderr, "    with %d thread keys taken by the host: %s\n", hostKeys,
                         describe(status).c_str());
            allPassed = false;
        }
    }
    check(allPassed, "a new thread's first call into the plug-in is not real-time safe");
}
#endif

}  // namespace qv::validate
