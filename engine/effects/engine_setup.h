// Bringing the engine into a defined state.
//
// resetEngine is the one place that sizes buffers and derives rate-dependent values;
// flushEngine clears signal state without resizing or redesigning, so it is cheap and
// safe to run when the host switches processing off.
#pragma once

#include "engine/engine_state.h"

namespace qv {

// [ui, audio thread kept out] Full reset at a rate in Hz; 8000 or less resets at 44100.
// May allocate.
void resetEngine(EngineState& engine, float sampleRateHz);

// [ui, audio thread kept out] Silences tails, envelopes and histories; allocates nothing.
void flushEngine(EngineState& engine) noexcept;

// [audio, or reset] Redesigns the filters that follow the profile and the tone
// parameters; coefficients only, states are kept. Allocates nothing.
void applyFilters(EngineState& engine) noexcept;

// [ui, audio thread kept out] Clears the silence bookkeeping that decides idle and asleep.
void clearSilenceState(EngineState& engine) noexcept;

}  // namespace qv
