// The notes are written as a one-track Standard MIDI File and rendered offline by
// fluidsynth, started with an argument vector (no shell). The truth is the equal-tempered
// frequency of each note while its key is down; the first 80 ms (the attack, where the
// sample's pitch settles) and the release after the key goes up are not scored.
#include "recorded_voice.h"

#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// Handed to posix_spawnp so that the child runs with this process's environment.
extern char** environ;

namespace qv::test {
namespace {

// Together with the next constant this makes 960 ticks a second. No tempo event is written, so the
// two agree with playback only at the default tempo.
constexpr int kTicksPerQuarter = 480;
constexpr double kSecondsPerQuarter = 0.5;  // the default tempo, 120 bpm
// Spacing of the truth frames, independent of the audio's sample rate.
constexpr double kHopSeconds = 0.005;

// Seven bits to a byte, most significant group first, with the top bit set on all but the last.
// The groups are collected in reverse and then emitted backwards: 480 becomes 0x83 0x60. Five
// bytes are enough for 32 bits.
void putVarLen(std::vector<unsigned char>& out, std::uint32_t v) {
    unsigned char bytes[5];
    int n = 0;
    bytes[n++] = v & 0x7F;
    while ((v >>= 7) != 0) bytes[n++] = static_cast<unsigned char>(0x80 | (v & 0x7F));
    while (n > 0) out.push_back(bytes[--n]);
}

void putBigEndian(std::vector<unsigned char>& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Rounds to the nearest tick, so 0.2 s is 192 and 0.005 s, which is 4.8, becomes 5. Seconds must
// not be negative, as the result is unsigned.
std::uint32_t ticks(double seconds) {
    return static_cast<std::uint32_t>(std::lround(seconds / kSecondsPerQuarter * kTicksPerQuarter));
}

// A one-track Standard MIDI File around the track's events.
void writeFile(const std::string& path, const std::vector<unsigned char>& track) {
    std::vector<unsigned char> file = {'M', 'T', 'h', 'd'};
    putBigEndian(file, 6, 4);
    putBigEndian(file, 0, 2);
    putBigEndian(file, 1, 2);
    putBigEndian(file, kTicksPerQuarter, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    // The length precedes the events, so the track must be complete, with its end-of-track event,
    // before this is called.
    putBigEndian(file, static_cast<std::uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the synthesizer opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
}

void writeMidiFile(const std::string& path, int program, const std::vector<int>& notes,
                   double noteSeconds, double gapSeconds) {
    std::vector<unsigned char> track;
    putVarLen(track, 0);
    track.insert(track.end(), {0xC0, static_cast<unsigned char>(program)});
    // Holds the wait before the next event. With 1 s notes and 0.5 s gaps the deltas run 192, 960,
    // 480, 960. The 0.2 s must match the start time renderGmNotes() uses for its truth.
    std::uint32_t pending = ticks(0.2);  // a little silence first
    for (int note : notes) {
        putVarLen(track, pending);
        track.insert(track.end(), {0x90, static_cast<unsigned char>(note), 100});
        putVarLen(track, ticks(noteSeconds));
        track.insert(track.end(), {0x80, static_cast<unsigned char>(note), 0});
        pending = ticks(gapSeconds);
    }
    putVarLen(track, pending);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    writeFile(path, track);
}

void runFluidsynth(const std::string& midi, const std::string& wav, double rate) {
    const std::string rateText = std::to_string(static_cast<int>(rate));
    const std::string sf2 = soundfontPath();
    // Reverb and chorus are switched off with -R 0 and -C 0, so no effect tail blurs the notes.
    std::vector<std::string> args = {"fluidsynth", "-ni", "-q",  "-R", "0",      "-C",
                                     "0",          "-g",  "0.6", "-r", rateText, "-T",
                                     "wav",        "-F",  wav,   sf2,  midi};
    std::vector<char*> argv;
    // argv only points into these strings, so args must stay alive and unchanged until the process
    // has been spawned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "fluidsynth", nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start fluidsynth");
    }
    int status = 0;
    // Blocks until rendering is over, so the caller can read the WAV file straight away. Death by
    // a signal counts as a failure, just like a non-zero exit code.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("fluidsynth failed");
}

std::vector<float> readMono(const std::string& path, double& rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        throw std::runtime_error("cannot read " + path);
    // sf_readf_float counts frames, not single samples, so the buffer needs room for every channel
    // of each frame.
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    std::vector<float> mono(static_cast<std::size_t>(info.frames));
    for (sf_count_t i = 0; i < info.frames; ++i) {
        float sum = 0.f;
        for (int c = 0; c < info.channels; ++c)
            sum += interleaved[static_cast<std::size_t>(i * info.channels + c)];
        // Averaging instead of summing keeps the level independent of the channel count.
        mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(info.channels);
    }
    rate = info.samplerate;
    return mono;
}

}  // namespace

namespace {

void putEvent(std::vector<unsigned char>& track, std::uint32_t delta,
              std::initializer_list<unsigned char> bytes) {
    putVarLen(track, delta);
    track.insert(track.end(), bytes);
}

// MIDI data bytes must keep the top bit clear, since a set one marks a status byte.
unsigned char low7(int v) {
    return static_cast<unsigned char>(v & 0x7F);
}

}  // namespace

// Notes must be non-empty and in time order, and the first must start at least 0.01 s in, because
// its bend is sent that much earlier.
std::vector<float> renderGmDetuned(int program, const std::vector<DetunedNote>& notes,
                                   double sampleRateHz, const std::string& workDir) {
    if (soundfontPath().empty())
        throw std::runtime_error("no General MIDI soundfont installed");
    std::filesystem::create_directories(workDir);
    std::vector<unsigned char> track;
    putEvent(track, 0, {0xC0, static_cast<unsigned char>(program)});
    std::uint32_t now = 0;
    // Turns absolute times into deltas against the last event's rounded tick, so rounding errors
    // do not add up: steps of 0.005 s land on ticks 5, 10, 14 and 19. A time already passed gives
    // a delta of 0.
    auto at = [&](double seconds) {
        const std::uint32_t t = ticks(seconds);
        const std::uint32_t delta = t > now ? t - now : 0;
        now = std::max(now, t);
        return delta;
    };
    auto bend = [&](double seconds, double cents) {
        // The scale takes full bend as 200 cents, with 8192 as the centre: 50 cents gives 10240,
        // sent as the bytes 0 and 80. The clamp keeps +200 cents, which would be 16384, within 14
        // bits.
        const int value =
            std::clamp(8192 + static_cast<int>(std::lround(cents / 200.0 * 8192.0)), 0, 16383);
        putEvent(track, at(seconds), {0xE0, low7(value), low7(value >> 7)});
    };
    for (const DetunedNote& n : notes) {
        // Sent ahead of the key so that the note already starts at its own offset instead of the
        // previous note's last bend.
        bend(n.startSeconds - 0.01, n.offCents);
        putEvent(track, at(n.startSeconds), {0x90, static_cast<unsigned char>(n.midiNote), 100});
        // Vibrato is drawn as a new bend every 5 ms. Its phase counts from the note's start, so
        // each note begins at the plain offset.
        for (double t = n.startSeconds + 0.005; t < n.endSeconds; t += 0.005) {
            bend(t, n.offCents +
                        n.vibratoCents * std::sin(6.283185307179586 * 5.5 * (t - n.startSeconds)));
        }
        putEvent(track, at(n.endSeconds), {0x80, static_cast<unsigned char>(n.midiNote), 0});
    }
    // The extra half second leaves the last note time to die away.
    putEvent(track, at(notes.back().endSeconds + 0.5), {0xFF, 0x2F, 0x00});
    const std::string base = workDir + "/detuned" + std::to_string(program);
    writeFile(base + ".mid", track);
    runFluidsynth(base + ".mid", base + ".wav", sampleRateHz);
    double rate = 0.0;
    return readMono(base + ".wav", rate);
}

// Takes the first path that exists; both render functions throw when the result is empty, before
// writing anything.
std::string soundfontPath() {
    for (const char* p :
         {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/soundfonts/FluidR3_GM.sf2"}) {
        if (std::filesystem::exists(p))
            return p;
    }
    return {};
}

RenderedNotes renderGmNotes(int program, const std::vector<int>& midiNotes, double noteSeconds,
                            double gapSeconds, double sampleRateHz, const std::string& workDir) {
    if (soundfontPath().empty())
        throw std::runtime_error("no General MIDI soundfont installed");
    std::filesystem::create_directories(workDir);
    const std::string base = workDir + "/gm" + std::to_string(program);
    writeMidiFile(base + ".mid", program, midiNotes, noteSeconds, gapSeconds);
    runFluidsynth(base + ".mid", base + ".wav", sampleRateHz);

    RenderedNotes out;
    out.samples = readMono(base + ".wav", out.sampleRateHz);
    const double duration = static_cast<double>(out.samples.size()) / out.sampleRateHz;
    for (double t = 0.0; t < duration; t += kHopSeconds) {
        TruthFrame frame{t, 0.0, false, true};
        // Replays the timetable that writeMidiFile() wrote, so this start and the steps below must
        // change together with it.
        double start = 0.2;
        for (int note : midiNotes) {
            const double end = start + noteSeconds;
            if (t >= start && t < end) {
                frame.voiced = true;
                // Equal temperament with note 69 at 440 Hz, so note 57 gives 220 Hz.
                frame.f0Hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
                frame.scored = t >= start + 0.08;
            } else if (t >= end && t < end + 0.6) {
                frame.scored = false;  // the release still sounds
            }
            start = end + gapSeconds;
        }
        out.truth.push_back(frame);
    }
    return out;
}

}  // namespace qv::test
