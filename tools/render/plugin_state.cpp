// A plug-in answers get chunk with a pointer into memory it owns and the length as the
// result; a length of 0 or less (or no pointer) means it has nothing to give.
#include "tools/render/plugin_state.h"

#include "tools/render/render_error.h"

namespace qv::render {

void restorePluginState(host::PluginInstance& plugin, const std::vector<std::uint8_t>& state,
                        const std::string& sourceName) {
    if (state.empty()) {
        throw RenderError("state file " + sourceName + " is empty");
    }
    // The plug-in takes a non-const pointer but only reads; copying keeps even a careless
    // plug-in from writing into the caller's data.
    std::vector<std::uint8_t> copy = state;
    const std::intptr_t accepted =
        plugin.dispatch(vst::kOpSetChunk, 0, static_cast<std::intptr_t>(copy.size()), copy.data());
    if (accepted == 0) {
        throw RenderError("the plug-in refused the state in " + sourceName);
    }
}

std::vector<std::uint8_t> capturePluginState(host::PluginInstance& plugin) {
    void* data = nullptr;
    const std::intptr_t length = plugin.dispatch(vst::kOpGetChunk, 0, 0, &data);
    if (length <= 0 || data == nullptr) {
        throw RenderError("the plug-in gave no state to save");
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

}  // namespace qv::render
