// Sound files for quorvi-render: a WAV or FLAC input read block by block, and a stereo
// output that only appears under its name once it is complete (see PendingFile).
//
// Threads: one thread. Everything here allocates; none of it is real-time code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/pending_file.h"

typedef struct sf_private_tag SNDFILE;

namespace qv::render {

enum class OutputFormat {
    kFloatWav,  // 32-bit float WAV, for a WAV input
    kFlac24,    // 24-bit FLAC, for a FLAC input
};

class InputFile {
public:
    // Throws RenderError if the file cannot be read, is neither WAV nor FLAC, or has
    // more than two channels.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int channels() const { return channels_; }  // 1 or 2
    int sampleRateHz() const { return sampleRateHz_; }
    std::int64_t frames() const { return frames_; }
    OutputFormat outputFormat() const { return outputFormat_; }

    // Reads the next min(frames, what is left) frames as two channels (a mono file feeds
    // both) and returns how many it read. Throws RenderError on a read error.
    int read(float* left, float* right, int frames);

private:
    std::string path_;
    SNDFILE* file_ = nullptr;
    int channels_ = 0;
    int sampleRateHz_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t framesRead_ = 0;
    OutputFormat outputFormat_ = OutputFormat::kFloatWav;
    std::vector<float> interleaved_;
};

class OutputFile {
public:
    // Creates the temporary next to path. Throws RenderError if it cannot.
    OutputFile(const std::string& path, int sampleRateHz, OutputFormat format);
    // Removes the temporary unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends frames stereo frames. Throws RenderError on a write error.
    void write(const float* left, const float* right, int frames);
    // Completes the temporary (everything but the rename); no write may follow. Throws
    // RenderError on failure.
    void finish();
    // The temporary, to be published once finished.
    PendingFile& pending() { return pending_; }
    // finish(), then publish. Throws RenderError on failure.
    void commit();

private:
    std::string path_;
    PendingFile pending_;
    SNDFILE* file_ = nullptr;
    std::vector<float> interleaved_;
};

}  // namespace qv::render
