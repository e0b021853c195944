// One channel out of a sound file. libsndfile hands out interleaved frames; reading in blocks
// keeps the interleaved copy small even for a long multichannel file.
#include "tools/pitch_eval/audio_input.h"

#include <sndfile.h>

#include <memory>
#include <stdexcept>

namespace qv::pitch_eval {

// Checks the channel against the opened file's header, then keeps one sample per frame at the
// file's own rate.
MonoAudio readChannel(const std::string& path, int channel) {
    SF_INFO info{};
    SNDFILE* raw = sf_open(path.c_str(), SFM_READ, &info);
    if (raw == nullptr) {
        // A failed open leaves no handle, so the reason comes from libsndfile's global error
        // state.
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(raw, sf_close);
    if (channel < 0 || channel >= info.channels) {
        throw std::runtime_error(path + " has " + std::to_string(info.channels) +
                                 " channel(s), no channel " + std::to_string(channel));
    }
    MonoAudio audio;
    audio.sampleRateHz = info.samplerate;
    audio.samples.reserve(static_cast<std::size_t>(info.frames));
    constexpr sf_count_t kBlockFrames = 8192;
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * channels);
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), block.data(), kBlockFrames);
        if (got < 0) {
            throw std::runtime_error("cannot read " + path + ": " + sf_strerror(file.get()));
        }
        for (sf_count_t f = 0; f < got; ++f) {
            // In a stereo file, channel 1 of frame 3 is block[3 * 2 + 1], element 7.
            audio.samples.push_back(
                block[static_cast<std::size_t>(f) * channels + static_cast<std::size_t>(channel)]);
        }
        // A short read ends the loop, not info.frames; a file of exactly 8192 frames takes a
        // second read that returns 0.
        if (got < kBlockFrames) {
            break;
        }
    }
    // An error can also show up as a short read; without this check the truncated audio would be
    // returned as complete.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(file.get()));
    }
    return audio;
}

}  // namespace qv::pitch_eval
