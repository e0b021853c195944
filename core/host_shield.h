// The Host shield: a fault inside the plug-in becomes a logged pass-through instead of a
// host crash.
//
// Every host entry point runs its body through runShielded. A processor fault (caught by
// the platform's fault trap) or an escaping C++ exception returns control to the entry
// point, which writes one record to the shield log and performs its fault action:
// neutral result, and for most entry points the tripped state in which audio passes
// through unchanged until the user resets the plug-in.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "platform/fault_trap.h"

namespace qv {

struct Instance;

inline constexpr std::uint32_t kCppExceptionCode = 0xE06D7363;

struct ShieldFault {
    std::uint32_t code = 0;
    void* address = nullptr;
};

// The exception code a processor fault maps to (0xC0000005 access violation, ...).
std::uint32_t exceptionCodeFor(const platform::FaultRecord& fault) noexcept;
// "0xC0000094 (INT_DIVIDE_BY_ZERO)" and so on; "UNKNOWN_EXCEPTION" for other codes.
const char* exceptionText(std::uint32_t code) noexcept;

// [any, after a fault] Appends the seven-line record to the shield log under the per-user
// folder; loses the record silently when there is no folder or the file cannot be opened.
// One thread at a time writes; a second fault meanwhile is handled without a record.
// action replaces the record's usual last line where the entry point did more than pass
// the audio through.
void writeShieldLog(const char* component, const ShieldFault& fault,
                    const char* action = nullptr) noexcept;

// [ui] Back to normal after a fault: flush and reset the engine, reapply the parameters,
// report the latency, and only then let audio into the engine again. Stays tripped if
// another preparer keeps the engine for longer than a second.
void resetShield(Instance& plugin);

// Makes the process-wide fault trap ready; called when an instance is created.
void prepareShield() noexcept;

// [any] Runs body(); false, with the fault filled in, if it faulted or threw. Costs a
// sigsetjmp without the signal mask and a copy of the thread's frame (nested guards, for
// a host that calls back into us from inside a callback). Objects alive in body when it
// faults are not destroyed; the entry points keep none that matter.
template <class Body>
__attribute__((noinline)) bool runShielded(Body&& body, ShieldFault& fault) noexcept {
    platform::TrapFrame& frame = platform::currentTrapFrame();
    const platform::TrapFrame outer = frame;
    if (sigsetjmp(frame.jump, 0) != 0) {
        const platform::FaultRecord caught = frame.fault;
        frame = outer;
        platform::recoverFromFault(caught);
        fault.code = exceptionCodeFor(caught);
        fault.address = caught.address;
        return false;
    }
    frame.active = true;
    try {
        body();
    } catch (...) {
        frame = outer;
        fault.code = kCppExceptionCode;
        fault.address = nullptr;
        return false;
    }
    frame = outer;
    return true;
}

}  // namespace qv
