// Helpers for driving the built quorvi-render: a scratch folder, sound files in and out,
// and running the tool as a child process with its exit status and output captured.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qv::render::test {

// A fresh folder under the system temp folder, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Names of everything in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

struct Audio {
    int sampleRateHz = 48000;
    int channels = 1;
    int format = 0;              // libsndfile major | subtype
    std::vector<float> samples;  // interleaved

    long frames() const { return channels > 0 ? static_cast<long>(samples.size()) / channels : 0; }
    float at(long frame, int channel) const {
        return samples[static_cast<std::size_t>(frame * channels + channel)];
    }
};

// A voice-like test signal: a 220 Hz tone with harmonics and a slow vibrato at the given
// peak level; channel c is shifted in phase so that stereo channels differ.
Audio makeTone(int channels, long frames, int sampleRateHz, float peak);

// Throws std::runtime_error on failure.
void writeAudio(const std::string& path, const Audio& audio, int format);
Audio readAudio(const std::string& path);

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);

// RMS over all channels and frames [begin, end).
double rmsDb(const Audio& audio, long begin, long end);

struct RunResult {
    int exitStatus = -1;  // -1 if the child did not exit normally
    std::string out;
    std::string err;
};

// Runs quorvi-render with args. QUORVI_PLUGIN is removed from the child's environment
// unless pluginEnv is given, in which case it is set to that. extraEnv entries
// ("NAME=VALUE") are added to the child's environment, replacing inherited ones.
RunResult runRender(const std::vector<std::string>& args, const std::string* pluginEnv = nullptr,
                    const std::vector<std::string>& extraEnv = {});

}  // namespace qv::render::test
