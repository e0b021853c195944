// quorvi-voice, run as a separate process: what it writes, and that failures leave nothing.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "tools/voice/voice_synth.h"

namespace qv::voice {
namespace {

namespace fs = std::filesystem;

// Runs the voice tool as a child process and checks its exit status, its error output and the
// files it leaves. Each test gets a fresh temporary folder; run() starts the tool, and
// filesInDir() then lists whatever is left there, so stray files show up as well as missing ones.
// Audio and track are read back with readWav() and readLines() and compared with what
// synthesizeVoice() returns in-process for the same settings. The scratch path given to
// runProgram() lies beside the folder, not in it, so it is not mistaken for output.
class VoiceCli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qv_voice_cli_XXXXXX").string();
        // mkdtemp() overwrites the six X characters in place, so it needs a writable buffer, and
        // dir_ may be set from pattern only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        scratch_ = (dir_.parent_path() / (dir_.filename().string() + ".run")).string();
    }

    void TearDown() override {
        // The error_code overload reports a failed removal here instead of throwing out of
        // TearDown().
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    test::ProgramResult run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {QV_VOICE_TOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runProgram(argv, scratch_);
    }

    // Directory iteration has no defined order, so a caller expecting several names must sort
    // them. Subfolders are listed but not entered.
    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path dir_;
    std::string scratch_;
};

std::vector<float> readWav(const std::string& path, SF_INFO& info) {
    // libsndfile wants the format field zero when opening for reading, and callers pass an
    // uninitialised struct.
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // An unreadable file gives no samples, which the callers notice when they compare with the
        // synthesized ones.
        return {};
    }
    // sf_readf_float() counts in frames but writes one float per channel, hence the product.
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct RangeName {
    const char* name;
    VoiceRange range;
};

TEST_F(VoiceCli, WritesTheLibraryVoiceAndItsTrack) {
    for (const RangeName& c :
         {RangeName{"male", VoiceRange::Male}, RangeName{"soprano", VoiceRange::Soprano}}) {
        const std::string wav = (dir_ / "take.wav").string();
        const test::ProgramResult r =
            run({wav, "--range", c.name, "--seconds", "2.5", "--rate", "22050", "--seed", "17"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> files = filesInDir();
        std::sort(files.begin(), files.end());
        // Comparing the whole list also proves that no temporary file outlives a successful run.
        EXPECT_EQ(files, (std::vector<std::string>{"take.f0.csv", "take.wav"}));

        VoiceSettings settings;
        settings.range = c.range;
        settings.durationSeconds = 2.5;
        settings.sampleRateHz = 22050;
        settings.seed = 17;
        const SynthVoice expected = synthesizeVoice(settings);

        SF_INFO info;
        const std::vector<float> samples = readWav(wav, info);
        EXPECT_EQ(info.samplerate, 22050);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        // Exact equality can hold because the file stores 32-bit floats; an integer format would
        // round them.
        EXPECT_EQ(samples, expected.samples) << c.name;

        const std::vector<std::string> lines = readLines((dir_ / "take.f0.csv").string());
        // One header plus one row per frame. This must stop the test on a mismatch, since the
        // lines are indexed below.
        ASSERT_EQ(lines.size(), expected.f0.size() + 1);
        EXPECT_EQ(lines[0], "time_s,f0_hz,voiced");
        for (std::size_t i = 0; i < expected.f0.size(); ++i) {
            const F0Frame& f = expected.f0[i];
            double t = 0;
            double hz = 0;
            int voiced = -1;
            char tail = 0;
            // The final %c matches only if something follows the third number, so a result of 3
            // means three fields and no tail; "0.5,220,1x" would give 4.
            ASSERT_EQ(std::sscanf(lines[i + 1].c_str(), "%lf,%lf,%d%c", &t, &hz, &voiced, &tail), 3)
                << lines[i + 1];
            EXPECT_NEAR(t, f.timeSeconds, 1e-9);
            EXPECT_NEAR(hz, f.f0Hz, 1e-6);
            EXPECT_EQ(voiced, f.voiced ? 1 : 0);
        }
        // Both ranges write the same names, so leftovers from the first could otherwise satisfy
        // the checks on the second.
        fs::remove(dir_ / "take.wav");
        fs::remove(dir_ / "take.f0.csv");
    }
}

TEST_F(VoiceCli, DefaultsAreAnEightSecondFemaleVoiceAt44100) {
    const std::string wav = (dir_ / "default.WAV").string();
    const test::ProgramResult r = run({wav});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    SF_INFO info;
    const std::vector<float> samples = readWav(wav, info);
    // Length and range are covered by this equality with default settings. The upper-case
    // extension must still be replaced, giving default.f0.csv below.
    EXPECT_EQ(samples, synthesizeVoice(VoiceSettings{}).samples);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_TRUE(fs::exists(dir_ / "default.f0.csv"));
}

TEST_F(VoiceCli, IdenticalRunsWriteIdenticalFiles) {
    for (const char* name : {"a.wav", "b.wav"}) {
        ASSERT_EQ(run({(dir_ / name).string(), "--seconds", "1"}).exitStatus, 0);
    }
    auto bytes = [&](const char* name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytes("a.wav"), bytes("b.wav"));
    EXPECT_EQ(bytes("a.f0.csv"), bytes("b.f0.csv"));
}

TEST_F(VoiceCli, BadCommandLinesFailWithStatusTwoAndWriteNothing) {
    const std::string out = (dir_ / "out.wav").string();
    // 18446744073709551616 is 2^64, one more than a 64-bit seed can hold. "Soprano" shows that
    // range names are case-sensitive, and "2s" that a number must use up its whole argument.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {out, "--bogus"},
        {out, "--range"},
        {out, "--range", "alto"},
        {out, "--range", "Soprano"},
        {out, "--seconds", "abc"},
        {out, "--seconds", "2s"},
        {out, "--seconds", "-1"},
        {out, "--seconds", "0.1"},
        {out, "--seconds", "nan"},
        {out, "--rate", "1000"},
        {out, "--rate", "44,1"},
        {out, "--rate", "44100.5"},
        {out, "--seed", "-3"},
        {out, "--seed", "18446744073709551616"},
        {out, (dir_ / "second.wav").string()},
        {(dir_ / "missing" / "out.wav").string()},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) {
            joined += a + " ";
        }
        const test::ProgramResult r = run(args);
        EXPECT_EQ(r.exitStatus, 2) << joined;
        EXPECT_TRUE(r.err.starts_with("quorvi-voice: ")) << joined << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined;
        // This also covers the last case: the tool must not create the missing folder.
        EXPECT_TRUE(filesInDir().empty()) << joined;
    }
}

// Renaming a file onto an existing folder fails whatever the user's permissions, so the test also
// works when run as root.
TEST_F(VoiceCli, UnwritableDestinationFailsAndCleansUp) {
    // A folder where the WAV should go: everything up to the final rename succeeds.
    fs::create_directory(dir_ / "taken.wav");
    const test::ProgramResult r = run({(dir_ / "taken.wav").string(), "--seconds", "1"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_TRUE(r.err.starts_with("quorvi-voice: cannot create")) << r.err;
    // Only the folder made above may remain, so neither a temporary file nor the track is left
    // behind.
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"taken.wav"});
    EXPECT_TRUE(fs::is_empty(dir_ / "taken.wav"));
}

}  // namespace
}  // namespace qv::voice
