// The handler, the module pin and the alternate stack pool.
//
// Pinning: a handler installed after ours saved ours as its previous one and calls it for
// every fault it does not own. Were this module unmapped at dlclose, that call would jump
// into unmapped code while the signal is blocked, and the kernel would kill the process
// without the host's crash handler ever running. So the first install opens our own file
// again with RTLD_NODELETE (found through dladdr): dlclose then leaves code, handler
// chain and stack pool in place, and a later load of the same file is the same module,
// which reuses the pool instead of mapping a new one. Static destructors, and with them
// removeFaultTrap, then run at process exit instead of at dlclose.
//
// The pool: slots of 64 KiB in chunks of 64, mapped only on a thread that created an
// instance (the host's UI thread), when fewer than half a chunk is free. Free slots form
// a lock-free stack whose head carries a counter next to the slot number, so that a slot
// taken and given back while another thread looks at the head cannot confuse that thread.
// A thread takes a slot on its first guarded call and gives it back from the destructor of
// a pthread key made at install. A C++ thread_local with a destructor would register
// through __cxa_thread_atexit, which allocates on each thread's first use, possibly the
// audio thread's; glibc keeps the values of the first 32 keys inside the thread's own
// descriptor, so pthread_setspecific on such a key allocates nothing. A key numbered 32
// or more would allocate on each thread's first value, so with such a key threads keep
// their slot for the life of the process instead.
//
// The emergency stacks: a thread that finds the pool empty must still get an alternate
// stack, since a stack overflow on a thread without one is killed by the kernel before
// any handler runs. It is given one of a few shared stacks, round robin. Sharing is safe
// as long as two threads on the same stack do not handle a signal at the same time; the
// handler stays on it for microseconds before it jumps back or passes the fault on, so
// that needs two simultaneous faults (or signals another library handles on the
// alternate stack) on two threads that share one. Such a thread keeps its shared stack:
// moving it to a private one later would cost it a second registration.
#include "platform/fault_trap.h"

#include <dlfcn.h>
#include <pthread.h>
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
constexpr int kChunkSlots = 64;
constexpr int kMaxChunks = 8;  // 512 threads with a stack of their own, 32 MiB at most
constexpr int kMaxSlots = kChunkSlots * kMaxChunks;
constexpr int kLowWater = kChunkSlots / 2;
constexpr int kEmergencyStacks = 4;
constexpr pthread_key_t kKeysKeptInThread = 32;  // glibc's PTHREAD_KEY_2NDLEVEL_SIZE

struct sigaction gPrevious[kNumSignals];
std::atomic<bool> gInstalled{false};
std::atomic<bool> gPinned{false};

std::atomic<unsigned char*> gChunks[kMaxChunks];
std::atomic<int> gChunkCount{0};
std::atomic<bool> gGrowing{false};
// Low 32 bits: the free slot on top plus one (0: none free); high 32 bits: a counter
// bumped by every change.
std::atomic<std::uint64_t> gFreeHead{0};
std::atomic<int> gNextFree[kMaxSlots];  // under each free slot, the next one plus one
std::atomic<int> gFreeCount{0};

std::atomic<unsigned char*> gEmergency{nullptr};
std::atomic<unsigned> gNextEmergency{0};

pthread_key_t gSlotKey;
std::atomic<bool> gSlotKeyUsable{false};

// The calling thread's alternate stack: not chosen yet, its own, shared (an emergency
// stack, or none when even those could not be mapped), or pool slot tlStack - 1.
constexpr int kNotChosen = 0;
constexpr int kOwnStack = -1;  // it had one before its first guarded call: the host's
constexpr int kSharedStack = -2;

// The guard record and the stack choice live in initial-exec thread-local storage, which
// the handler and a thread's first call can read without calling into the dynamic loader.
thread_local TrapFrame tlFrame __attribute__((tls_model("initial-exec")));
thread_local int tlStack __attribute__((tls_model("initial-exec"))) = kNotChosen;
thread_local bool tlMayGrowPool __attribute__((tls_model("initial-exec"))) = false;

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

unsigned char* slotStack(int slot) noexcept {
    return gChunks[slot / kChunkSlots].load(std::memory_order_acquire) +
           static_cast<std::size_t>(slot % kChunkSlots) * kAltStackBytes;
}

std::uint64_t withTop(std::uint64_t head, int topPlusOne) noexcept {
    return (((head >> 32) + 1) << 32) | static_cast<std::uint32_t>(topPlusOne);
}

// A free slot, or -1 when none is free.
int takeSlot() noexcept {
    std::uint64_t head = gFreeHead.load(std::memory_order_acquire);
    for (;;) {
        const int top = static_cast<int>(head & 0xffffffffu);
        if (top == 0)
            return -1;
        const int next = gNextFree[top - 1].load(std::memory_order_relaxed);
        if (gFreeHead.compare_exchange_weak(head, withTop(head, next), std::memory_order_acquire,
                                            std::memory_order_acquire)) {
            gFreeCount.fetch_sub(1, std::memory_order_relaxed);
            return top - 1;
        }
    }
}

void giveBack(int slot) noexcept {
    std::uint64_t head = gFreeHead.load(std::memory_order_relaxed);
    for (;;) {
        gNextFree[slot].store(static_cast<int>(head & 0xffffffffu), std::memory_order_relaxed);
        if (gFreeHead.compare_exchange_weak(head, withTop(head, slot + 1),
                                            std::memory_order_release, std::memory_order_relaxed)) {
            break;
        }
    }
    gFreeCount.fetch_add(1, std::memory_order_relaxed);
}

// The key's destructor, on a thread that is ending: its slot goes back to the pool, once
// the kernel no longer delivers signals onto it.
void releaseSlot(void* value) {
    const auto slot = static_cast<int>(reinterpret_cast<std::uintptr_t>(value)) - 1;
    if (slot < 0 || slot >= kMaxSlots)
        return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0)
        return;
    if ((current.ss_flags & SS_DISABLE) == 0 && current.ss_sp == slotStack(slot)) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        // Refused only while a handler runs on it: then it stays this thread's for good.
        if (sigaltstack(&off, nullptr) != 0)
            return;
    }
    // A later destructor of the same thread may still call into the plug-in; it then
    // chooses a stack again.
    tlStack = kNotChosen;
    giveBack(slot);
}

void chooseAltStack() noexcept {
    stack_t current{};
    sigaltstack(nullptr, &current);
    // A thread that already has an alternate stack (the host's) keeps it.
    if ((current.ss_flags & SS_DISABLE) == 0) {
        tlStack = kOwnStack;
        return;
    }
    stack_t stack{};
    stack.ss_size = kAltStackBytes;
    const int slot = takeSlot();
    if (slot >= 0) {
        stack.ss_sp = slotStack(slot);
        if (sigaltstack(&stack, nullptr) != 0) {
            giveBack(slot);
            tlStack = kSharedStack;
            return;
        }
        tlStack = slot + 1;
        if (gSlotKeyUsable.load(std::memory_order_acquire))
            pthread_setspecific(gSlotKey,
                                reinterpret_cast<void*>(static_cast<std::uintptr_t>(tlStack)));
        return;
    }
    tlStack = kSharedStack;
    if (unsigned char* emergency = gEmergency.load(std::memory_order_acquire)) {
        const unsigned k =
            gNextEmergency.fetch_add(1, std::memory_order_relaxed) % kEmergencyStacks;
        stack.ss_sp = emergency + static_cast<std::size_t>(k) * kAltStackBytes;
        sigaltstack(&stack, nullptr);
    }
}

// RTLD_NODELETE on our own file: the loader keeps the module until the process ends.
bool pinThisModule() noexcept {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&onFault), &info) == 0 || info.dli_fname == nullptr)
        return false;
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

bool installOnce() noexcept {
    gPinned.store(pinThisModule(), std::memory_order_relaxed);
    if (pthread_key_create(&gSlotKey, releaseSlot) == 0) {
        if (gSlotKey < kKeysKeptInThread)
            gSlotKeyUsable.store(true, std::memory_order_release);
        else
            pthread_key_delete(gSlotKey);
    }
    void* emergency = mmap(nullptr, kAltStackBytes * kEmergencyStacks, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (emergency != MAP_FAILED)
        gEmergency.store(static_cast<unsigned char*>(emergency), std::memory_order_release);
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

}  // namespace

bool installFaultTrap() noexcept {
    tlMayGrowPool = true;
    const bool ok = gInstalled.exchange(true) || installOnce();
    topUpAltStacks();
    return ok;
}

void topUpAltStacks() noexcept {
    if (!tlMayGrowPool || gFreeCount.load(std::memory_order_relaxed) >= kLowWater ||
        gChunkCount.load(std::memory_order_relaxed) >= kMaxChunks)
        return;
    // One thread grows the pool at a time; another that finds it busy has nothing to add.
    if (gGrowing.exchange(true, std::memory_order_acquire))
        return;
    const int chunk = gChunkCount.load(std::memory_order_relaxed);
    if (chunk < kMaxChunks) {
        void* memory = mmap(nullptr, kAltStackBytes * kChunkSlots, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) {
            gChunks[chunk].store(static_cast<unsigned char*>(memory), std::memory_order_release);
            gChunkCount.store(chunk + 1, std::memory_order_relaxed);
            for (int i = kChunkSlots - 1; i >= 0; --i) giveBack(chunk * kChunkSlots + i);
        }
    }
    gGrowing.store(false, std::memory_order_release);
}

TrapFrame& currentTrapFrame() noexcept {
    if (tlStack == kNotChosen)
        chooseAltStack();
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
    // Unpinned, our code is about to go: no thread that ends later may call its destructor.
    if (!gPinned.load(std::memory_order_relaxed) && gSlotKeyUsable.exchange(false))
        pthread_key_delete(gSlotKey);
}

void recoverFromFault(const FaultRecord& fault) noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, fault.signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace qv::platform
