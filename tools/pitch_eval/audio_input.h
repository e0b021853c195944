// Reading one channel of a sound file for analysis, in any format libsndfile reads.
#pragma once

#include <string>
#include <vector>

namespace qv::pitch_eval {

struct MonoAudio {
    double sampleRateHz = 0;
    std::vector<float> samples;
};

// channel is 0-based. Throws std::runtime_error naming path when the file cannot be read or
// has no such channel. Allocates; does file I/O.
MonoAudio readChannel(const std::string& path, int channel);

}  // namespace qv::pitch_eval
