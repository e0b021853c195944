// The plug-in's whole state as an opaque block of bytes, in and out of the plug-in
// through its chunk requests (opcodes 23 and 24, index 0: the bank, not one program).
//
// The bytes are the plug-in's own format; the host never looks inside, so a state saved
// by one render restores exactly in the next.
//
// Threads: the host's main thread, with the plug-in not processing. Allocates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/plugin_host.h"

namespace qv::render {

// Hands state to the plug-in (set chunk). The bytes are only read during the call.
// Throws RenderError naming sourceName if state is empty or the plug-in refuses it.
void restorePluginState(host::PluginInstance& plugin, const std::vector<std::uint8_t>& state,
                        const std::string& sourceName);

// A copy of the plug-in's state (get chunk), taken at once because the plug-in's pointer
// is only valid until its next call. Throws RenderError if it reports no state.
std::vector<std::uint8_t> capturePluginState(host::PluginInstance& plugin);

}  // namespace qv::render
