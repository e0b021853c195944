// An instance created in-process, as the exported entry creates it, with the editor
// driven through the dispatcher the way a host drives it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/editor_window.h"
#include "vst2/plugin.h"
#include "vst2/vst2.h"

namespace qv::test {

inline std::intptr_t quietHost(vst::Effect*, std::int32_t opcode, std::int32_t, std::intptr_t,
                               void*, float) {
    return opcode == vst::kHostVersion ? 2400 : 0;
}

class Instance {
public:
    Instance() : effect_(createEffect(quietHost)) {}
    ~Instance() {
        if (effect_ != nullptr && effect_->object != nullptr)
            dispatch(vst::kOpClose);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                           void* ptr = nullptr, float opt = 0.f) {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }
    Plugin* plugin() const { return instanceOf(effect_); }
    vst::Effect* effect() const { return effect_; }

private:
    vst::Effect* effect_;
};

// Pumps the host's window and sends editor-idle every 5 ms for the given time.
inline void idleFor(Instance& instance, platform::HostWindow* host, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (host != nullptr)
            host->pump();
        instance.dispatch(vst::kOpEditIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace qv::test
