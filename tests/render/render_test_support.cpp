// The tool runs as a real child process (posix_spawn) so that exit status, stdout and
// stderr are observed exactly as a script sees them; stdout and stderr go to files, which
// also keeps stderr off a terminal and the progress bar out of the captures.
#include "tests/render/render_test_support.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program. runRender reads it to pass on the test's own
// environment.
extern char** environ;

namespace qv::render::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string and cannot work
    // on the path's own text. path_ is set only once the folder exists.
    std::string pattern = (fs::temp_directory_path() / "qv-render-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The overload with an error code reports a failed removal in ec rather than throwing, which a
    // destructor must not do. The failure is then ignored.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Looks at the top level only, so the contents of a subfolder are not listed. Directory order is
// unspecified; the sort is what lets tests compare the result with a fixed list.
std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Audio makeTone(int channels, long frames, int sampleRateHz, float peak) {
    Audio audio;
    audio.sampleRateHz = sampleRateHz;
    audio.channels = channels;
    audio.samples.resize(static_cast<std::size_t>(frames * channels));
    const double twoPi = 6.283185307179586;
    for (long i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRateHz;
        // The sine term swings the frequency by 0.8 * 2 * pi * 5, about 25 Hz, five times a
        // second, so the tone moves between roughly 195 and 245 Hz.
        const double phase = twoPi * (220.0 * t + 0.8 * std::sin(twoPi * 5.0 * t));
        for (int c = 0; c < channels; ++c) {
            const double p = phase + 0.7 * c;
            // The weights 0.6, 0.25 and 0.15 add up to 1, so no sample exceeds the given peak,
            // though the partials need not reach it together. Each further channel is shifted by
            // 0.7 radians.
            const double v = 0.6 * std::sin(p) + 0.25 * std::sin(2 * p) + 0.15 * std::sin(3 * p);
            audio.samples[static_cast<std::size_t>(i * channels + c)] =
                static_cast<float>(peak * v);
        }
    }
    return audio;
}

void writeAudio(const std::string& path, const Audio& audio, int format) {
    SF_INFO info{};
    info.samplerate = audio.sampleRateHz;
    info.channels = audio.channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        // There is no handle to ask after a failed open; with a null pointer libsndfile describes
        // that last failure instead.
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    // Counts in frames, not samples: 100 stereo frames take 200 floats. The file is closed before
    // the count is checked so that the throw does not leak the handle.
    const sf_count_t written = sf_writef_float(file, audio.samples.data(), audio.frames());
    sf_close(file);
    if (written != audio.frames()) {
        throw std::runtime_error("short write to " + path);
    }
}

Audio readAudio(const std::string& path) {
    // Must be zeroed before opening for reading; sf_open then fills in the rate, channels, format
    // and frame count that size the buffer below.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    Audio audio;
    audio.sampleRateHz = info.samplerate;
    audio.channels = info.channels;
    audio.format = info.format;
    audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    if (got != info.frames) {
        throw std::runtime_error("short read from " + path);
    }
    return audio;
}

// A file that cannot be opened gives an empty string and no error, so a caller that must tell a
// missing file from an empty one has to check for existence separately.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text) {
    // The stream is a temporary that is flushed and closed at the end of this statement, so a
    // child started next sees the whole content. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// A mean square of 0.25 gives about -6 dB. The small constant keeps the logarithm finite, so
// silence gives -300 dB, and so does an empty range, where the divisor is raised to 1. The caller
// must keep end within audio.frames(), because at() does not check.
double rmsDb(const Audio& audio, long begin, long end) {
    double sum = 0.0;
    long count = 0;
    for (long i = begin; i < end; ++i) {
        for (int c = 0; c < audio.channels; ++c) {
            const double v = audio.at(i, c);
            sum += v * v;
            ++count;
        }
    }
    return 10.0 * std::log10(sum / std::max(count, 1L) + 1e-30);
}

RunResult runRender(const std::vector<std::string>& args, const std::string* pluginEnv,
                    const std::vector<std::string>& extraEnv) {
    // A folder apart from the test's own, so the captures never show up in the entries() a test
    // compares. It disappears on return, which is why both files are read into the result first.
    ScratchDir captures;
    const std::string outPath = captures.file("stdout");
    const std::string errPath = captures.file("stderr");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> argStrings{QV_RENDER_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings, so argStrings must be complete before this loop; a later
    // insertion could move them and leave dangling pointers. The same holds for envStrings and
    // envp below.
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    std::vector<std::string> replaced{"QUORVI_PLUGIN="};
    // The "=" stays in the prefix so that "QV_RECORDER_LOG=" does not also match a longer variable
    // name that starts the same way. Each entry needs its "=": without one the prefix would be
    // empty and would match every inherited variable.
    for (const auto& entry : extraEnv) replaced.push_back(entry.substr(0, entry.find('=') + 1));
    for (char** e = environ; *e != nullptr; ++e) {
        const bool kept = std::none_of(replaced.begin(), replaced.end(), [&](const auto& name) {
            return std::strncmp(*e, name.c_str(), name.size()) == 0;
        });
        if (kept)
            envStrings.emplace_back(*e);
    }
    if (pluginEnv != nullptr)
        envStrings.push_back("QUORVI_PLUGIN=" + *pluginEnv);
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn takes argv[0] as a path and does not search PATH. It returns the error number
    // directly, so zero means success.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error(std::string("cannot start ") + argv[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);

    RunResult result;
    // A child ended by a signal reports -1, so a crash cannot pass for the exit status 2 that the
    // error tests expect.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readText(outPath);
    result.err = readText(errPath);
    return result;
}

}  // namespace qv::render::test
