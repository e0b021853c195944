// Processor faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP) turned into a jump back to
// the guarded call that was running on the faulting thread.
//
// One process-wide handler serves every instance. A fault on a thread that is inside a
// guard jumps back to that guard; any other fault goes to the handler that was installed
// before ours, exactly as if we were not there, so the host's own crash handling keeps
// working. The module pins itself in memory when it installs the handler: a handler
// installed after ours (a second copy of this module, another plug-in) chains to ours,
// and must never chain into unmapped code after the host unloads us.
//
// Each thread that enters a guard gets an alternate signal stack, so a stack overflow can
// be caught too. The stacks come from a pool that grows a chunk at a time, only on a
// thread that created an instance (never on an audio thread), and a thread gives its
// stack back when it ends. When the pool is used up, threads share a few emergency
// stacks instead: a fault on one of them is still handled, but two such threads faulting
// at the same instant overwrite each other's signal frames.
//
// The normal path costs a sigsetjmp that saves no signal mask (no system call) and two
// stores; the signal mask is restored on the fault path, after the jump.
#pragma once

#include <csetjmp>
#include <cstdint>

namespace qv::platform {

struct FaultRecord {
    int signal = 0;
    int code = 0;  // si_code
    void* address = nullptr;
    bool stackOverflow = false;
};

// The guard state of one thread.
struct TrapFrame {
    sigjmp_buf jump;
    FaultRecord fault;
    bool active = false;
};

// [ui] At every instance creation. The first call installs the handler, pins the module
// and maps the emergency stacks; every call marks the calling thread as one that may grow
// the pool and grows it when it runs low (one chunk, 4 MiB of address space). False if
// the handler could not be installed.
bool installFaultTrap() noexcept;

// [any] Grows the pool by a chunk when it runs low, on a thread that created an instance;
// on any other thread, or with enough stacks free, it returns at once without a system
// call. For the dispatcher, so that a long session keeps stacks ready between creations.
void topUpAltStacks() noexcept;

// [ui] At library unload, or at process exit once the module is pinned: puts back the
// handlers ours replaced, where ours is still the one installed. The alternate stacks
// stay mapped: threads may still point at them.
void removeFaultTrap() noexcept;

// [any] The calling thread's frame, with an alternate signal stack set up on first use
// (one sigaltstack registration per thread, none afterwards; nothing is allocated).
TrapFrame& currentTrapFrame() noexcept;

// [any] After a jump back from the handler: unblocks the signal the handler left blocked.
void recoverFromFault(const FaultRecord& fault) noexcept;

}  // namespace qv::platform
