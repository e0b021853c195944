// A latency change first cancels against compensation not yet carried out (pending drops
// or pending silence), so a plug-in that reports a value and corrects it before any audio
// flows costs nothing.
#include "tools/render/latency_aligner.h"

#include <algorithm>

namespace qv::render {

void LatencyAligner::setLatency(int latencySamples) {
    const std::int64_t latency = std::max(latencySamples, 0);
    std::int64_t delta = latency - latency_;
    latency_ = latency;
    if (delta > 0) {
        const std::int64_t cancelled = std::min(pendingZeros_, delta);
        pendingZeros_ -= cancelled;
        pendingDrop_ += delta - cancelled;
    } else if (delta < 0) {
        delta = -delta;
        const std::int64_t cancelled = std::min(pendingDrop_, delta);
        pendingDrop_ -= cancelled;
        pendingZeros_ += delta - cancelled;
    }
}

int LatencyAligner::framesToRender(int maxFrames) const {
    const std::int64_t needed = remaining_ - std::min(pendingZeros_, remaining_) + pendingDrop_;
    return static_cast<int>(std::clamp<std::int64_t>(needed, 0, std::max(maxFrames, 0)));
}

BlockPlacement LatencyAligner::place(int frames) {
    BlockPlacement placement;
    placement.zerosBefore = std::min(pendingZeros_, remaining_);
    pendingZeros_ -= placement.zerosBefore;
    remaining_ -= placement.zerosBefore;
    placement.skip = static_cast<int>(std::min<std::int64_t>(pendingDrop_, frames));
    pendingDrop_ -= placement.skip;
    placement.keep = static_cast<int>(std::min<std::int64_t>(frames - placement.skip, remaining_));
    remaining_ -= placement.keep;
    return placement;
}

}  // namespace qv::render
