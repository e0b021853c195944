// libsndfile does the decoding and encoding. The temporary output is created with
// mkstemp (no name race with another render into the same folder), given the
// permissions an ordinary new file would get, and handed to libsndfile as a descriptor.
#include "tools/render/audio_files.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/render/render_error.h"

namespace qv::render {
namespace {

// The temporary of the one OutputFile alive, for the signal handler.
char gTempPath[4096];
volatile std::sig_atomic_t gTempArmed = 0;

constexpr int kFatalSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                 SIGSEGV, SIGBUS,  SIGFPE, SIGABRT};

extern "C" void removeTempAndDie(int sig) {
    if (gTempArmed != 0) {
        unlink(gTempPath);  // async-signal-safe
    }
    std::raise(sig);  // the disposition is back to default (SA_RESETHAND)
}

void armSignalCleanup(const std::string& tempPath) {
    if (tempPath.size() >= sizeof gTempPath) {
        return;  // too long to remember; normal failures still remove it
    }
    std::memcpy(gTempPath, tempPath.c_str(), tempPath.size() + 1);
    gTempArmed = 1;
    struct sigaction action {};
    action.sa_handler = removeTempAndDie;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) {
        sigaction(sig, &action, nullptr);
    }
}

void disarmSignalCleanup() {
    gTempArmed = 0;
    for (int sig : kFatalSignals) {
        std::signal(sig, SIG_DFL);
    }
}

mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

// ---- InputFile -----------------------------------------------------------------------

InputFile::InputFile(const std::string& path) : path_(path) {
    SF_INFO info{};
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (file_ == nullptr) {
        throw RenderError("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const bool wav = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
    const bool flac = major == SF_FORMAT_FLAC;
    if (!wav && !flac) {
        sf_close(file_);
        throw RenderError(path + ": unsupported format (WAV or FLAC expected)");
    }
    if (info.channels < 1 || info.channels > 2) {
        sf_close(file_);
        throw RenderError(path + " has " + std::to_string(info.channels) +
                          " channels; at most two are supported");
    }
    if (info.samplerate <= 0) {
        sf_close(file_);
        throw RenderError(path + ": bad sample rate");
    }
    channels_ = info.channels;
    sampleRateHz_ = info.samplerate;
    frames_ = info.frames;
    outputFormat_ = flac ? OutputFormat::kFlac24 : OutputFormat::kFloatWav;
}

InputFile::~InputFile() {
    sf_close(file_);
}

int InputFile::read(float* left, float* right, int frames) {
    const int wanted = static_cast<int>(std::min<std::int64_t>(frames, frames_ - framesRead_));
    if (wanted <= 0) {
        return 0;
    }
    interleaved_.resize(static_cast<std::size_t>(wanted) * static_cast<std::size_t>(channels_));
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), wanted);
    if (got != wanted) {
        throw RenderError("read error in " + path_ + ": " + sf_strerror(file_));
    }
    const float* src = interleaved_.data();
    for (int i = 0; i < wanted; ++i) {
        left[i] = src[0];
        right[i] = src[channels_ - 1];
        src += channels_;
    }
    framesRead_ += wanted;
    return wanted;
}

// ---- OutputFile ----------------------------------------------------------------------

OutputFile::OutputFile(const std::string& path, int sampleRateHz, OutputFormat format)
    : path_(path) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    fs::path folder = target.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        throw RenderError("cannot create a file in " + folder.string() + ": " +
                          std::strerror(errno));
    }
    tempPath_ = pattern;
    armSignalCleanup(tempPath_);
    fchmod(fd, newFileMode());

    SF_INFO info{};
    info.samplerate = sampleRateHz;
    info.channels = 2;
    info.format = format == OutputFormat::kFlac24 ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_24)
                                                  : (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
        const std::string why = sf_strerror(nullptr);
        close(fd);
        discard();
        throw RenderError("cannot write " + path + ": " + why);
    }
    if (format == OutputFormat::kFlac24) {
        // Integer formats wrap around on overs unless told to clip.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
}

OutputFile::~OutputFile() {
    if (!committed_) {
        discard();
    }
}

void OutputFile::write(const float* left, const float* right, int frames) {
    interleaved_.resize(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        interleaved_[2 * static_cast<std::size_t>(i)] = left[i];
        interleaved_[2 * static_cast<std::size_t>(i) + 1] = right[i];
    }
    if (sf_writef_float(file_, interleaved_.data(), frames) != frames) {
        throw RenderError("write error in " + path_ + ": " + sf_strerror(file_));
    }
}

void OutputFile::commit() {
    sf_write_sync(file_);
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) {
        throw RenderError("write error in " + path_ + ": " + sf_error_number(closed));
    }
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        throw RenderError("cannot write " + path_ + ": " + std::strerror(errno));
    }
    committed_ = true;
    disarmSignalCleanup();
}

void OutputFile::discard() noexcept {
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
    }
    disarmSignalCleanup();
}

}  // namespace qv::render
