// The instance's bookkeeping for the crash-recovery snapshot: an edit marks the
// state as pending and stamps the time, the editor's timer writes the snapshot once the
// edits have settled.
#pragma once

#include <chrono>
#include <cstdint>

#include "engine/relaxed.h"

namespace qv {

struct CrashVaultState {
    Relaxed<bool> autosavePending{false};
    Relaxed<std::int64_t> lastEditNs{0};      // steady clock
    Relaxed<std::int64_t> lastSnapshotNs{0};  // steady clock
    Relaxed<int> restoredCountdown{0};        // editor timer ticks

    // [ui] Marks the state as edited now.
    void markEdited() noexcept {
        autosavePending = true;
        lastEditNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    }
};

}  // namespace qv
