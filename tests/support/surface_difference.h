// How far apart two pictures of the editor are over one rectangle, for the tests that tell
// which label or panel a capture shows.
#pragma once

#include <cstdlib>

#include "platform/canvas.h"

namespace qv::test {

// Mean |difference| per colour channel (0..255) of a and b over w x h pixels from (x0, y0).
inline double meanChannelDifference(const platform::Surface& a, const platform::Surface& b, int x0,
                                    int y0, int w, int h) {
    double sum = 0.0;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            const platform::Argb p = a.pixel(x, y);
            const platform::Argb q = b.pixel(x, y);
            for (int shift : {0, 8, 16})
                sum += std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                static_cast<int>((q >> shift) & 0xFF));
        }
    }
    return sum / (3.0 * w * h);
}

}  // namespace qv::test
