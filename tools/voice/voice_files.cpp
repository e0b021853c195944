// WAV and CSV output for quorvi-voice. mkstemp() in the destination folder gives a temporary
// on the same file system, so rename() is atomic; the PEAK chunk libsndfile would add to a
// float WAV is turned off because it carries a time stamp, which would make identical voices
// differ byte for byte.
#include "tools/voice/voice_files.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace qv::voice {
namespace {

void appendFixed(std::string& out, double value, int decimals) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    out.append(buffer, result.ptr);
}

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// A temporary beside finalPath with the permissions a plain create would give it. Reads the
// umask by setting it, so not for use while other threads create files.
int createTemporary(const std::string& finalPath, std::string& temporaryPath) {
    temporaryPath = finalPath + ".tmpXXXXXX";
    const int fd = mkstemp(temporaryPath.data());
    if (fd >= 0) {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    return fd;
}

// Takes ownership of fd; path names the file in messages.
std::optional<std::string> writeWav(const SynthVoice& voice, int fd, const std::string& path) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(voice.sampleRateHz);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        close(fd);
        return "cannot write " + path + ": " + sf_strerror(nullptr);
    }
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const auto frames = static_cast<sf_count_t>(voice.samples.size());
    const sf_count_t written = sf_writef_float(file, voice.samples.data(), frames);
    std::string error = written == frames ? "" : sf_strerror(file);
    if (sf_close(file) != 0 && error.empty()) {
        error = "closing failed";
    }
    if (!error.empty()) {
        return "cannot write " + path + ": " + error;
    }
    return std::nullopt;
}

// Takes ownership of fd; path names the file in messages.
std::optional<std::string> writeText(const std::string& text, int fd, const std::string& path) {
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const std::string error = systemError("cannot write", path);
        close(fd);
        return error;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        return systemError("cannot write", path);
    }
    return std::nullopt;
}

}  // namespace

std::string f0TrackCsv(const std::vector<F0Frame>& frames) {
    std::string out = "time_s,f0_hz,voiced\n";
    out.reserve(out.size() + frames.size() * 24);
    for (const F0Frame& frame : frames) {
        appendFixed(out, frame.timeSeconds, 3);
        out += ',';
        appendFixed(out, frame.voiced ? frame.f0Hz : 0.0, 6);
        out += frame.voiced ? ",1\n" : ",0\n";
    }
    return out;
}

std::optional<std::string> writeVoiceFiles(const SynthVoice& voice, const std::string& wavPath,
                                           const std::string& csvPath) {
    std::string wavTemporary;
    std::string csvTemporary;
    const int wavFd = createTemporary(wavPath, wavTemporary);
    if (wavFd < 0) {
        return systemError("cannot create a file beside", wavPath);
    }
    std::optional<std::string> error = writeWav(voice, wavFd, wavPath);
    const int csvFd = error ? -1 : createTemporary(csvPath, csvTemporary);
    if (!error && csvFd < 0) {
        error = systemError("cannot create a file beside", csvPath);
    }
    if (!error) {
        error = writeText(f0TrackCsv(voice.f0), csvFd, csvPath);
    }
    if (!error && std::rename(wavTemporary.c_str(), wavPath.c_str()) != 0) {
        error = systemError("cannot create", wavPath);
    } else if (!error && std::rename(csvTemporary.c_str(), csvPath.c_str()) != 0) {
        error = systemError("cannot create", csvPath);
        unlink(wavPath.c_str());  // half a result is worse than none
    }
    if (error) {
        unlink(wavTemporary.c_str());
        if (csvFd >= 0) {
            unlink(csvTemporary.c_str());
        }
    }
    return error;
}

}  // namespace qv::voice
