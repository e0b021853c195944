// The editor's state kept in the Plugin instance; it survives closing and reopening the
// editor window.
#pragma once

#include <array>

#include "engine/relaxed.h"

namespace qv {

// The HARD TUNE knob couples seven other parameters; engaging it remembers their values
// so that backing the knob off can give them back.
struct HardTuneMacro {
    bool guard = false;
    bool engaged = false;
    std::array<float, 7> snapshot{};  // Snap, Human, Detune, FmtVar, DryWet, LyrMix, SpcRev

    void clear() noexcept {
        engaged = false;
        snapshot.fill(0.f);
    }
};

struct EditorState {
    // Paint-layer validity. Program selection and state restore clear these from the
    // host's thread while the editor's timer reads them.
    Relaxed<bool> backgroundValid{false};
    Relaxed<bool> consoleValid{false};
    HardTuneMacro hardTuneMacro;
};

}  // namespace qv
