// libsndfile does the decoding and encoding; the output's temporary reaches it as a
// descriptor, so that libsndfile never picks a file name of its own.
#include "tools/render/audio_files.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>

#include "tools/render/render_error.h"

namespace qv::render {

// ---- InputFile -----------------------------------------------------------------------

InputFile::InputFile(const std::string& path) : path_(path) {
    // libsndfile requires the format field to be zero when opening for reading, hence the zeroed
    // struct; sf_open then fills it in from the file's header.
    SF_INFO info{};
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (file_ == nullptr) {
        throw RenderError("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    // The format word packs container and sample encoding together. The mask keeps only the
    // container, so a WAV or FLAC file of any encoding libsndfile can decode gets through.
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const bool wav = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
    const bool flac = major == SF_FORMAT_FLAC;
    if (!wav && !flac) {
        // A constructor that throws never runs its destructor, so each rejection from here on
        // closes the handle itself.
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
    // Clamping to the frames left makes the end of the file an ordinary short count. With 1000
    // frames in the file and 768 read, a request for 512 returns 232, and the next one returns 0.
    const int wanted = static_cast<int>(std::min<std::int64_t>(frames, frames_ - framesRead_));
    if (wanted <= 0) {
        return 0;
    }
    interleaved_.resize(static_cast<std::size_t>(wanted) * static_cast<std::size_t>(channels_));
    const sf_count_t got = sf_readf_float(file_, interleaved_.data(), wanted);
    // The request never exceeds what the header promised, so a short count here means damaged or
    // missing data, not the normal end.
    if (got != wanted) {
        throw RenderError("read error in " + path_ + ": " + sf_strerror(file_));
    }
    const float* src = interleaved_.data();
    for (int i = 0; i < wanted; ++i) {
        left[i] = src[0];
        // For mono the index is 0, so both outputs get the same sample; for stereo it is 1.
        right[i] = src[channels_ - 1];
        src += channels_;
    }
    framesRead_ += wanted;
    return wanted;
}

// ---- OutputFile ----------------------------------------------------------------------

OutputFile::OutputFile(const std::string& path, int sampleRateHz, OutputFormat format)
    : path_(path), pending_(path) {
    SF_INFO info{};
    info.samplerate = sampleRateHz;
    info.channels = 2;
    info.format = format == OutputFormat::kFlac24 ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_24)
                                                  : (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const int fd = pending_.takeDescriptor();
    // SF_TRUE hands the descriptor to libsndfile, so sf_close() also closes it.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
        const std::string why = sf_strerror(nullptr);
        close(fd);
        throw RenderError("cannot write " + path + ": " + why);
    }
    if (format == OutputFormat::kFlac24) {
        // Integer formats wrap around on overs unless told to clip.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
}

OutputFile::~OutputFile() {
    // Null once finish() has run, which keeps the handle from being closed twice. The body runs
    // before pending_ is destroyed, so the handle is closed first.
    if (file_ != nullptr) {
        sf_close(file_);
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

void OutputFile::finish() {
    if (file_ == nullptr) {
        return;
    }
    sf_write_sync(file_);
    const int closed = sf_close(file_);
    // The handle is gone even if closing failed, so it is cleared before the throw, and the
    // message comes from the returned code instead of the handle.
    file_ = nullptr;
    if (closed != 0) {
        throw RenderError("write error in " + path_ + ": " + sf_error_number(closed));
    }
}

void OutputFile::commit() {
    // If finishing throws, publish() is not reached.
    finish();
    pending_.checkPublishable();
    pending_.publish();
}

}  // namespace qv::render
