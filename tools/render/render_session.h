// One render: IN (and the MIDI file, if any) through the plug-in into OUT, driving the
// plug-in in the order a DAW does: entry, open, sample rate, block size, program, saved
// state, parameters, resume, then per block its MIDI events and the process call; after
// the last block the state to save, suspend, close.
//
// Threads: the calling thread is both the host's main and audio thread. Allocates.
#pragma once

#include <string>

#include "tools/render/render_options.h"

namespace qv::render {

// Throws RenderError; OUT and the state output are untouched unless the whole render
// succeeded, and then both are replaced.
void renderFile(const RenderOptions& options, const std::string& pluginPath);

}  // namespace qv::render
