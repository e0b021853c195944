// The 48 normalized parameters shared by the host, the editor and the audio thread.
//
// Every writer stores with an atomic exchange and then raises the owner's change flag;
// the audio thread swaps that flag before it reads the store, so a write that lands
// during an apply step is picked up by the next block and never lost.
#pragma once

#include <array>
#include <atomic>

namespace qv {

inline constexpr int kNumParameters = 48;

class ParameterStore {
public:
    ParameterStore() noexcept {
        for (auto& slot : slots_) slot.store(0.f, std::memory_order_relaxed);
    }

    // [any] index must be 0..47 (callers check at the boundary).
    float get(int index) const noexcept { return slots_[index].load(std::memory_order_relaxed); }

    // [any] Stores the value as given; clamping is the caller's policy.
    void set(int index, float value) noexcept {
        slots_[index].exchange(value, std::memory_order_acq_rel);
    }

    static constexpr bool isValidIndex(int index) noexcept {
        return index >= 0 && index < kNumParameters;
    }

private:
    std::array<std::atomic<float>, kNumParameters> slots_;
};

}  // namespace qv
