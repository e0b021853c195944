// Drives an instance block by block, as the process callback does.
#pragma once

#include <memory>
#include <vector>

#include "core/instance.h"

namespace qv::test {

struct StereoBlock {
    std::vector<float> inL, inR, outL, outR;
    explicit StereoBlock(int n, float value = 0.f)
        : inL(n, value), inR(n, value), outL(n, 0.f), outR(n, 0.f) {}
    int size() const { return static_cast<int>(inL.size()); }
};

inline void run(Instance& plugin, StereoBlock& b) {
    float* in[2] = {b.inL.data(), b.inR.data()};
    float* out[2] = {b.outL.data(), b.outR.data()};
    audioBlock(plugin, in, out, 2, 2, b.size());
}

}  // namespace qv::test
