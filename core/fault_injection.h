// Faults on demand, for the tests of the Host shield. Only the test build of the module
// (CMake option QV_FAULT_INJECTION) contains them; in the shipped module the call below
// is empty and nothing can be armed.
#pragma once

namespace qv {

enum class FaultEntry : int {
    Dispatcher = 0,
    GetParameter = 1,
    SetParameter = 2,
    Process = 3,
    EditorPaint = 4,  // inside the editor window's paint message
    StateBuild = 5,   // while the state text for the host is built
};
inline constexpr int kNumFaultEntries = 6;
enum class FaultKind : int {
    None = 0,
    IntegerDivide = 1,
    NullWrite = 2,
    StackOverflow = 3,
    Throw = 4
};

#ifdef QV_FAULT_INJECTION
// [any] Faults as armed for this entry point, once per arming.
void injectFaultIfArmed(FaultEntry entry);
#else
inline void injectFaultIfArmed(FaultEntry) noexcept {}
#endif

}  // namespace qv
