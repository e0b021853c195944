// Processor faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP) turned into a jump back to
// the guarded call that was running on the faulting thread.
//
// One process-wide handler serves every instance. A fault on a thread that is inside a
// guard jumps back to that guard; any other fault goes to the handler that was installed
// before ours, exactly as if we were not there, so the host's own crash handling keeps
// working. Each thread that enters a guard gets an alternate signal stack from a pool
// allocated up front, so a stack overflow can be caught too.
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

// [ui] Installs the handler once per library load (later calls do nothing) and allocates
// the pool of alternate stacks. False if the handler could not be installed.
bool installFaultTrap() noexcept;

// [ui] At library unload: puts back the handlers ours replaced, where ours is still the
// one installed. The alternate stacks stay mapped: threads may still point at them.
void removeFaultTrap() noexcept;

// [any] The calling thread's frame, with an alternate signal stack set up on first use
// (one system call per thread, none afterwards; nothing is allocated).
TrapFrame& currentTrapFrame() noexcept;

// [any] After a jump back from the handler: unblocks the signal the handler left blocked.
void recoverFromFault(const FaultRecord& fault) noexcept;

}  // namespace qv::platform
