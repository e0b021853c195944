// The test build's fault hook. A test arms an entry point with a fault kind through the
// exported qvInjectFault; the next call of that entry point faults that way.
#include "core/fault_injection.h"

#include <atomic>
#include <stdexcept>

namespace qv {
namespace {

std::atomic<int> gArmed[kNumFaultEntries];

volatile int gZero = 0;
int* volatile gNull = nullptr;

volatile int gDepthLimit = 1 << 30;  // never reached: the stack runs out first

__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth >= gDepthLimit)
        return frame[0];
    return recurse(depth + 1) + frame[0];
}

}  // namespace

void injectFaultIfArmed(FaultEntry entry) {
    const int kind = gArmed[static_cast<int>(entry)].exchange(0);
    switch (static_cast<FaultKind>(kind)) {
        case FaultKind::IntegerDivide: {
            volatile int one = 1;
            volatile int result = one / gZero;
            (void)result;
            break;
        }
        case FaultKind::NullWrite:
            *gNull = 1;
            break;
        case FaultKind::StackOverflow:
            (void)recurse(0);
            break;
        case FaultKind::Throw:
            throw std::runtime_error("injected");
        case FaultKind::None:
            break;
    }
}

extern "C" __attribute__((visibility("default"))) void qvInjectFault(int entry, int kind) {
    if (entry >= 0 && entry < kNumFaultEntries)
        gArmed[entry].store(kind);
}

}  // namespace qv
