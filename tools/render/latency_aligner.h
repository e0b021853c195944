// Delay compensation as a DAW does it: the plug-in's output runs latency samples behind
// its input, so the renderer feeds that many extra samples and drops as many from the
// front, giving output aligned with the input and of the same length.
//
// The plug-in may change its latency while running (it then calls the host with opcode
// 13). A larger latency drops more of the stream; a smaller one inserts silence, since
// output that already left cannot be taken back. Either way the rest of the output is
// aligned again and the total length stays the input's.
//
// Pure bookkeeping: no audio passes through here, nothing allocates.
#pragma once

#include <cstdint>

namespace qv::render {

// How to place one block of plug-in output: first write zerosBefore silent frames, then
// frames [skip, skip + keep) of the block; the rest of the block is discarded.
struct BlockPlacement {
    std::int64_t zerosBefore = 0;
    int skip = 0;
    int keep = 0;
};

class LatencyAligner {
public:
    // outputFrames >= 0: how long the output must be (the input's length).
    explicit LatencyAligner(std::int64_t outputFrames) : remaining_(outputFrames) {}

    // The latency (samples; negative counts as 0) the plug-in reports now. Without a call
    // the output is the raw stream cut to length.
    void setLatency(int latencySamples);

    // How many frames (0..maxFrames) the plug-in should render next so that the stream
    // ends exactly where the output does. 0 means the output needs only silence or is done.
    int framesToRender(int maxFrames) const;

    // Places a block of frames (0..framesToRender()) just rendered.
    BlockPlacement place(int frames);

    bool done() const { return remaining_ == 0; }

private:
    std::int64_t remaining_;         // output frames still to write
    std::int64_t pendingDrop_ = 0;   // stream frames still to discard
    std::int64_t pendingZeros_ = 0;  // silent frames still to write
    std::int64_t latency_ = 0;       // the latency compensated so far
};

}  // namespace qv::render
