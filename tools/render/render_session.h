// One render: IN through the plug-in into OUT, driving the plug-in in the order a DAW
// does (entry, open, sample rate, block size, program, parameters, resume, process,
// suspend, close).
//
// Threads: the calling thread is both the host's main and audio thread. Allocates.
#pragma once

#include <string>

#include "tools/render/render_options.h"

namespace qv::render {

// Throws RenderError; OUT is untouched unless the whole render succeeded.
void renderFile(const RenderOptions& options, const std::string& pluginPath);

}  // namespace qv::render
