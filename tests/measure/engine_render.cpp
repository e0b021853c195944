/*
 * Feeds a signal through the plug-in in fixed blocks and shifts the left output back by the
 * latency it reports.
 */
#include "engine_render.h"

#include <cstddef>

namespace qv::test {

std::vector<float> renderAligned(Instance& plugin, const std::vector<float>& x, double rateHz) {
    prepare(plugin, static_cast<float>(rateHz));
    const int latency = computeLatency(plugin.engine);
    const int n = 256;
    std::vector<float> in(x);
    // The extra block covers the remainder that the loop leaves unprocessed, so the last latency
    // samples are still rendered.
    in.resize(x.size() + static_cast<std::size_t>(latency + n), 0.f);
    std::vector<float> y(in.size(), 0.f), right(n);
    for (std::size_t at = 0; at + n <= in.size(); at += n) {
        float* ins[2] = {in.data() + at, in.data() + at};
        float* outs[2] = {y.data() + at, right.data()};
        audioBlock(plugin, ins, outs, 2, 2, n);
    }
    y.erase(y.begin(), y.begin() + latency);
    y.resize(x.size());
    return y;
}

}  // namespace qv::test
