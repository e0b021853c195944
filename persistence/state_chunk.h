// The plug-in's state as the host stores it in its project (and the crash vault on disk).
#pragma once

#include <cstddef>
#include <string>

#include "core/instance.h"

namespace qv {

// [ui] Builds the version 4 text into the instance's chunk buffer, which replaces the
// previous one; the returned text stays valid until the next call or teardown. Plain
// ASCII in the classic locale whatever the process locale. Allocates.
const std::string& buildStateChunk(Instance& plugin);

// [ui] Restores from a version 4, 2 or 1 text or the 196-byte binary form; length bytes
// of data are used, no terminating zero is needed. Parameters are clamped into 0..1 as
// read. False (and nothing changed) for anything else, including a text tagged
// "QUORVIVOICE_" with a version this build does not know, and when a rate change or
// reset on another thread keeps the engine for longer than a second. Sets parametersChanged; a
// version 4 text also updates the latency and tells the host when it changed. Allocates.
bool restoreStateChunk(Instance& plugin, const void* data, std::size_t length);

}  // namespace qv
