// The apply step: the Parameter store turned into the engine's working values.
#pragma once

#include "engine/engine_state.h"
#include "params/parameter_store.h"

namespace qv {

// [audio] Reads all 48 slots and writes the working values, clamping wherever a range
// matters, so an out-of-range or non-finite slot never drives the engine outside its
// ranges. Raises `filtersDirty` / `spaceDirty` only where a design input moved beyond
// its threshold. Returns the Bypass state, which the caller applies last of all.
// Allocates nothing.
bool applyParameters(const ParameterStore& store, EngineState& engine) noexcept;

// [any] The key (0..11) and the engine's scale index (0..6) the apply step makes of the
// Key and Scale slots; the editor draws from these without waiting for the audio thread.
int keyIndexOf(float keyValue) noexcept;
int engineScaleIndexOf(float scaleValue, bool scaleOverride) noexcept;

}  // namespace qv
