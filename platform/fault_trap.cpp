#include "platform/fault_trap.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qv::platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr int kNumSignals = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr std::size_t kAltStackBytes = 64 * 1024;
constexpr int kAltStacks = 64;  // threads that can catch a stack overflow

struct sigaction gPrevious[kNumSignals];
std::atomic<bool> gInstalled{false};

// Alternate stacks, handed out once per thread without allocating on that thread.
unsigned char* gStackPool = nullptr;
std::atomic<int> gNextStack{0};

// The guard record lives in initial-exec thread-local storage, which the handler can read
// without calling into the dynamic loader.
thread_local TrapFrame tlFrame __attribute__((tls_model("initial-exec")));
thread_local bool tlStackReady __attribute__((tls_model("initial-exec"))) = false;

int indexOf(int sig) noexcept {
    for (int i = 0; i < kNumSignals; ++i) {
        if (kSignals[i] == sig)
            return i;
    }
    return -1;
}

// A write just below the interrupted stack pointer, with the fault address in the
// guard region, is a stack overflow.
bool looksLikeStackOverflow(int sig, const siginfo_t* info, const void* context) noexcept {
    if (sig != SIGSEGV || context == nullptr)
        return false;
    const auto* uc = static_cast<const ucontext_t*>(context);
    const auto sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    return address + 65536 >= sp && address <= sp + 4096;
}

void passOn(int sig, siginfo_t* info, void* context) noexcept {
    const int i = indexOf(sig);
    if (i < 0)
        return;
    const struct sigaction& previous = gPrevious[i];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
        previous.sa_handler != nullptr) {
        previous.sa_handler(sig);
        return;
    }
    // The default action: put it back and let the faulting instruction run again.
    sigaction(sig, &previous, nullptr);
    if (info != nullptr && info->si_code <= 0)
        raise(sig);  // sent, not caused
}

void onFault(int sig, siginfo_t* info, void* context) {
    TrapFrame& frame = tlFrame;
    // A signal sent with kill or tgkill (si_code <= 0) is the host's or the user's
    // business, not a fault of the guarded code, so it goes where it would without us.
    const bool sent = info != nullptr && info->si_code <= 0;
    if (frame.active && !sent) {
        frame.active = false;
        frame.fault.signal = sig;
        frame.fault.code = info != nullptr ? info->si_code : 0;
        frame.fault.address = info != nullptr ? info->si_addr : nullptr;
        frame.fault.stackOverflow = looksLikeStackOverflow(sig, info, context);
        siglongjmp(frame.jump, 1);
    }
    passOn(sig, info, context);
}

}  // namespace

bool installFaultTrap() noexcept {
    if (gInstalled.exchange(true))
        return true;
    void* pool = mmap(nullptr, kAltStackBytes * kAltStacks, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    gStackPool = pool != MAP_FAILED ? static_cast<unsigned char*>(pool) : nullptr;
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (int i = 0; i < kNumSignals; ++i) {
        ok = sigaction(kSignals[i], &action, &gPrevious[i]) == 0 && ok;
    }
    return ok;
}

TrapFrame& currentTrapFrame() noexcept {
    if (!tlStackReady) {
        tlStackReady = true;
        stack_t current{};
        sigaltstack(nullptr, &current);
        // A thread that already has an alternate stack (the host's) keeps it.
        const bool hasStack = (current.ss_flags & SS_DISABLE) == 0;
        const int slot = hasStack ? kAltStacks : gNextStack.fetch_add(1);
        if (gStackPool != nullptr && slot < kAltStacks) {
            stack_t stack{};
            stack.ss_sp = gStackPool + static_cast<std::size_t>(slot) * kAltStackBytes;
            stack.ss_size = kAltStackBytes;
            sigaltstack(&stack, nullptr);
        }
    }
    return tlFrame;
}

void removeFaultTrap() noexcept {
    if (!gInstalled.exchange(false))
        return;
    for (int i = 0; i < kNumSignals; ++i) {
        struct sigaction current {};
        sigaction(kSignals[i], nullptr, &current);
        // Only our own handler is taken out; one installed after ours stays.
        if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == onFault) {
            sigaction(kSignals[i], &gPrevious[i], nullptr);
        }
    }
}

void recoverFromFault(const FaultRecord& fault) noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, fault.signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace qv::platform
