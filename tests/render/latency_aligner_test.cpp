// The aligner against a simulated plug-in whose every output frame carries the index of
// the input frame it belongs to (stream position minus the latency in force). Aligned
// output then holds its own index everywhere except inserted silence.
#include "tools/render/latency_aligner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace qv::render {
namespace {

// The last frame before the start of the input also carries -1. If it were wrongly kept, it would
// show up in the silence count and not as a misaligned frame.
constexpr long kSilence = -1;

// Expected silence counts the frames inserted when the latency shrinks. Expected rendered counts
// what is asked of the plug-in, including frames that are dropped.
struct Scenario {
    const char* what;
    long outputFrames;
    int block;
    int initialLatency;                 // -1: no compensation at all
    std::map<int, int> latencyAtBlock;  // block number -> latency reported before it
    long expectRendered;
    long expectSilence;
};

TEST(LatencyAligner, KeepsOutputAlignedAndOfInputLength) {
    // For the shrink from 300 to 100 at block 6, 384 frames are rendered by then and all 300 are
    // dropped, so the whole difference of 200 becomes silence. For the shrink from 500 to 0, 64
    // are dropped after one block, the 436 still due are cancelled, and the remaining 64 become
    // silence.
    const std::vector<Scenario> scenarios = {
        {"uncompensated", 1000, 64, -1, {}, 1000, 0},
        {"no latency", 1000, 64, 0, {}, 1000, 0},
        {"fixed latency", 1000, 64, 100, {}, 1100, 0},
        {"latency longer than the input", 1000, 1000, 1500, {}, 2500, 0},
        {"negative latency counts as none", 500, 64, -5, {{0, -5}}, 500, 0},
        {"latency grows mid-stream", 1000, 64, 100, {{3, 250}}, 1250, 0},
        {"latency shrinks mid-stream", 1000, 64, 300, {{6, 100}}, 1100, 200},
        // 192 of 300 frames dropped so far: the rest of the drop is cancelled first.
        {"latency shrinks while still dropping", 1000, 64, 300, {{3, 100}}, 1100, 92},
        {"corrected before any audio", 1000, 64, 300, {{0, 100}}, 1100, 0},
        {"shrinks back and forth", 1000, 50, 100, {{2, 40}, {5, 160}}, 1160, 60},
        {"shrink larger than what is left", 100, 64, 500, {{1, 0}}, 100, 64},
        {"empty input", 0, 64, 200, {}, 0, 0},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        LatencyAligner aligner(s.outputFrames);
        long latencyInForce = 0;
        if (s.initialLatency >= 0) {
            aligner.setLatency(s.initialLatency);
            latencyInForce = s.initialLatency;
        }
        std::vector<long> output;
        long rendered = 0;
        // Each round keeps the order a renderer needs: report a changed latency, ask how many
        // frames to render, render them, then place them. With empty input the aligner is done at
        // once and no block is rendered.
        for (int blockNumber = 0; !aligner.done(); ++blockNumber) {
            ASSERT_LT(blockNumber, 10000) << "never finishes";
            if (auto change = s.latencyAtBlock.find(blockNumber);
                change != s.latencyAtBlock.end()) {
                aligner.setLatency(change->second);
                // Mirrors the rule that a negative latency counts as none, so that the simulated
                // stream shifts by the same amount as the aligner assumes.
                latencyInForce = std::max(change->second, 0);
            }
            const int frames = aligner.framesToRender(s.block);
            ASSERT_LE(frames, s.block);
            std::vector<long> stream(static_cast<std::size_t>(frames));
            for (int i = 0; i < frames; ++i)
                stream[static_cast<std::size_t>(i)] = rendered + i - latencyInForce;
            rendered += frames;

            const BlockPlacement p = aligner.place(frames);
            ASSERT_GE(p.skip, 0);
            ASSERT_GE(p.keep, 0);
            ASSERT_LE(p.skip + p.keep, frames);
            // Silence goes ahead of the frames kept from the same block, so the later frames land
            // on their own index.
            output.insert(output.end(), static_cast<std::size_t>(p.zerosBefore), kSilence);
            output.insert(output.end(), stream.begin() + p.skip, stream.begin() + p.skip + p.keep);
        }
        EXPECT_EQ(static_cast<long>(output.size()), s.outputFrames);
        // The totals need not be multiples of the block size, so the last request has to be cut
        // short.
        EXPECT_EQ(rendered, s.expectRendered);
        long silence = 0;
        for (long i = 0; i < static_cast<long>(output.size()); ++i) {
            const long v = output[static_cast<std::size_t>(i)];
            if (v == kSilence) {
                ++silence;
            } else {
                ASSERT_EQ(v, i) << "output frame " << i << " misaligned";
            }
        }
        EXPECT_EQ(silence, s.expectSilence);
    }
}

}  // namespace
}  // namespace qv::render
