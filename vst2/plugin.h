// The VST 2.x adapter: the effect descriptor, the host callback and the entry points around
// one format-free Instance.
//
// The host reaches the instance only through the descriptor's callbacks, each inside the
// Host shield.
#pragma once

#include <cstdint>

#include "core/instance.h"
#include "vst2/vst2.h"

namespace qv {

inline constexpr std::int32_t kUniqueId = 0x51564F58;  // 'Q' 'V' 'O' 'X'
inline constexpr std::int32_t kEffectVersion = 1000;

struct Plugin final : Instance, HostInterface {
    Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    virtual ~Plugin() = default;

    void automate(int index, float value) noexcept override;
    void latencyChanged(int samples, bool tellHost) noexcept override;

    vst::HostCallback hostCallback = nullptr;
    vst::Effect* descriptor = nullptr;
    vst::Rect editorRect{0, 0, 680, 1180};
};

// [ui] Creates an instance and its descriptor, as the exported entry does. Never calls
// the host. Returns null if memory runs out.
vst::Effect* createEffect(vst::HostCallback hostCallback) noexcept;

// [ui] Tears the instance down and leaves the descriptor with null instance pointers, so
// late calls from the host find no instance and do nothing.
void destroyInstance(vst::Effect* effect) noexcept;

// The instance behind a descriptor, or null after close.
inline Plugin* instanceOf(vst::Effect* effect) noexcept {
    return effect != nullptr ? static_cast<Plugin*>(effect->object) : nullptr;
}

// [ui] The dispatcher callback.
std::intptr_t dispatch(vst::Effect* effect, std::int32_t opcode, std::int32_t index,
                       std::intptr_t value, void* ptr, float opt);

}  // namespace qv
