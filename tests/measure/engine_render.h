// Material through a prepared instance as a host would run it (256-sample blocks, the
// same samples on both inputs), for the measurements.
#pragma once

#include <vector>

#include "core/instance.h"

namespace qv::test {

// [test] Prepares plugin at rateHz, runs x through it and returns the left output aligned
// with the input: the reported latency removed, as long as x.
std::vector<float> renderAligned(Instance& plugin, const std::vector<float>& x, double rateHz);

}  // namespace qv::test
