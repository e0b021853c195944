// A value shared between the audio thread and the host's or editor's threads.
//
// Engine settings that other threads write (target mode, steering layers, MIDI state,
// published meters) are single aligned values. Readers may see a value one block old,
// never a torn one, and no ordering with other fields is needed, so every access is a
// relaxed atomic: on x86-64 that is a plain load or store, free on the audio path.
#pragma once

#include <atomic>

namespace qv {

template <class T>
class Relaxed {
public:
    static_assert(std::atomic<T>::is_always_lock_free);

    constexpr Relaxed() noexcept : value_(T{}) {}
    constexpr Relaxed(T v) noexcept : value_(v) {}  // NOLINT: implicit by design
    Relaxed(const Relaxed& other) noexcept : value_(other.load()) {}
    Relaxed& operator=(const Relaxed& other) noexcept {
        store(other.load());
        return *this;
    }
    Relaxed& operator=(T v) noexcept {
        store(v);
        return *this;
    }

    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T v) noexcept { value_.store(v, std::memory_order_relaxed); }
    operator T() const noexcept { return load(); }  // NOLINT: implicit by design

private:
    std::atomic<T> value_;
};

}  // namespace qv
