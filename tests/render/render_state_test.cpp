// --state-in and --state-out: the order in which the host hands over state and settings
// (seen through the event recorder), the all-or-nothing outputs, and a round trip through
// the real plug-in.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/render/render_test_support.h"

namespace qv::render::test {
namespace {

namespace fs = std::filesystem;

constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// The recorder's log without its MIDI lines.
std::vector<std::string> requestLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        // Only the first character decides. "rate 44100" stays because it starts with a letter,
        // while a line that starts with a digit is dropped, whatever follows. Empty lines are
        // dropped too.
        if (!line.empty() && (line[0] < '0' || line[0] > '9'))
            lines.push_back(line);
    }
    return lines;
}

// Compares floats exactly, without a tolerance. The shape checks come first so that one index is
// valid in both sample vectors. ASSERT in a void helper leaves the helper and not the calling
// test, so the test goes on after a mismatch; inside the loop it stops at the first differing
// sample instead of reporting thousands. The sample rate is not compared.
void expectSameSamples(const Audio& actual, const Audio& expected) {
    ASSERT_EQ(actual.channels, expected.channels);
    ASSERT_EQ(actual.frames(), expected.frames());
    for (std::size_t i = 0; i < actual.samples.size(); ++i) {
        ASSERT_EQ(actual.samples[i], expected.samples[i]) << "sample " << i;
    }
}

// gtest builds a new fixture object for each test, so each one has its own folder with a fresh
// in.wav, and ScratchDir removes it afterwards.
class RenderState : public ::testing::Test {
protected:
    void SetUp() override {
        // 4410 frames at 44100 Hz are 0.1 s of mono sound. The first test relies on both numbers:
        // it expects "rate 44100" in the log and 4410 frames in the output.
        writeAudio(dir.file("in.wav"), makeTone(1, 4410, 44100, 0.3f), kFloatWav);
    }
    ScratchDir dir;
};

TEST_F(RenderState, StateGoesInAfterTheProgramAndBeforeSettingsAndComesOutBeforeSuspend) {
    // The explicit length of 8 keeps the NUL in the middle; without it the string would end after
    // "st". The log shows these bytes in hex as 737400617465ff01, which proves that NUL, 0xff and
    // 0x01 arrive unchanged.
    writeText(dir.file("s.bin"), std::string("st\0ate\xff\x01", 8));
    // Holds bytes that are not plain text but no NUL, because it reaches the recorder in an
    // environment variable, which ends at the first NUL.
    const std::string saved = "saved \x01\xfe bytes";
    // --set comes first on the command line and is still applied after the state.
    const RunResult run =
        runRender({dir.file("in.wav"), dir.file("out.wav"), "--plugin", QV_RECORDER_PATH, "--block",
                   "100", "--set", "Level=0.25", "--state-in", dir.file("s.bin"), "--program", "1",
                   "--state-out=" + dir.file("o.bin")},
                  nullptr, {"QV_RECORDER_LOG=" + dir.file("log"), "QV_RECORDER_CHUNK=" + saved});

    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Compares the whole list, so a missing, extra or repeated call fails as well as a wrong
    // order. The command line has --set, --state-in, --program, while the log must show the
    // program, then the state, then the parameter.
    EXPECT_EQ(requestLines(readText(dir.file("log"))),
              (std::vector<std::string>{"open", "rate 44100", "block 100", "program 1",
                                        "state-in 737400617465ff01", "param 0 0.25", "resume",
                                        "state-out", "suspend", "close"}));
    EXPECT_EQ(readText(dir.file("o.bin")), saved);
    // With blocks of 100, 4410 frames make 44 full blocks and a rest of 10. The output must have
    // the input's length, neither padded to 4500 nor cut to 4400.
    EXPECT_EQ(readAudio(dir.file("out.wav")).frames(), 4410);
    // Lists the whole folder, so a temporary file left behind after a successful run would fail
    // here.
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"in.wav", "log", "o.bin", "out.wav", "s.bin"}));
}

struct StateErrorCase {
    const char* what;
    std::vector<std::string> args;  // after IN OUT --plugin RECORDER; "@" is the folder
    // Handed to the recorder through QV_RECORDER_CHUNK; an empty string stands for a plug-in that
    // gives no state. Cases that set pluginRuns to false must spell out a chunk first, since the
    // members are initialised by position; there the "x" has no effect on the expected result.
    std::string chunk = "recorder-state";
    bool pluginRuns = true;  // false: refused before the plug-in is loaded
};

TEST_F(RenderState, ErrorsLeaveNeitherOutput) {
    writeText(dir.file("refused.bin"), "refuse this state");
    writeText(dir.file("empty.bin"), "");
    writeText(dir.file("good.bin"), "good");
    // Serves two cases: as a state input that is not a regular file, and as a state output name
    // that is already taken by a folder.
    fs::create_directory(dir.path() / "adir");
    const std::vector<StateErrorCase> cases = {
        {"state refused", {"--state-in", "@/refused.bin", "--state-out", "@/state.bin"}},
        {"state file empty",
         {"--state-in", "@/empty.bin", "--state-out", "@/state.bin"},
         "x",
         false},
        {"state file missing", {"--state-in", "@/missing.bin"}, "x", false},
        {"state file is a folder", {"--state-in", "@/adir"}, "x", false},
        {"plug-in gives no state", {"--state-in", "@/good.bin", "--state-out", "@/state.bin"}, ""},
        {"state folder missing", {"--state-out", "@/nowhere/state.bin"}},
        // Found only once both temporaries are complete; OUT must not be published alone.
        {"state output is a folder", {"--state-out", "@/adir"}},
        {"state output is OUT", {"--state-out", "@/out.wav"}, "x", false},
        {"state output names OUT another way", {"--state-out", "@/./out.wav"}, "x", false},
        {"empty state output name", {"--state-out="}, "x", false},
        {"state input without a name", {"--state-in"}, "x", false},
    };
    const std::string folder = dir.path().string();
    // Taken after the input files exist and before the first run, so any difference later comes
    // from a run or from the earlier outputs that the loop itself writes and removes.
    const std::vector<std::string> baseline = dir.entries();
    for (const StateErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {dir.file("in.wav"), dir.file("out.wav"), "--plugin",
                                         QV_RECORDER_PATH};
        // Copied by value because the placeholder is replaced in place. "@/good.bin" becomes the
        // folder's path followed by "/good.bin"; arguments without "@" pass through unchanged.
        for (std::string a : c.args) {
            if (const auto at = a.find('@'); at != std::string::npos)
                a.replace(at, 1, folder);
            args.push_back(a);
        }
        const std::vector<std::string> env = {"QV_RECORDER_LOG=" + dir.file("log"),
                                              "QV_RECORDER_CHUNK=" + c.chunk};
        // Each case runs twice: first with no outputs, where none may appear, then over existing
        // ones, which must keep their old contents. The second round removes its files again so
        // that the next case starts from the baseline.
        for (bool earlier : {false, true}) {
            SCOPED_TRACE(earlier ? "outputs exist" : "no outputs yet");
            if (earlier) {
                writeText(dir.file("out.wav"), "earlier result");
                writeText(dir.file("state.bin"), "earlier state");
            }
            const RunResult run = runRender(args, nullptr, env);
            EXPECT_EQ(run.exitStatus, 2);
            EXPECT_EQ(run.out, "");
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test.
            EXPECT_EQ(run.err.rfind("quorvi-render: ", 0), 0u) << run.err;
            // The first newline must also be the last character, which makes the message exactly
            // one line. For an empty message both sides would be npos and compare equal, so it is
            // the prefix check above that rules out silence.
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
            // The recorder's log exists only if the plug-in was loaded, so it shows whether the
            // error was found before or after that point. It is removed next, because otherwise it
            // would count as a leftover and mislead the following run.
            EXPECT_EQ(fs::exists(dir.file("log")), c.pluginRuns);
            fs::remove(dir.file("log"));
            if (earlier) {
                EXPECT_EQ(readText(dir.file("out.wav")), "earlier result");
                EXPECT_EQ(readText(dir.file("state.bin")), "earlier state");
                fs::remove(dir.file("out.wav"));
                fs::remove(dir.file("state.bin"));
            }
            EXPECT_EQ(dir.entries(), baseline);
        }
    }
}

// Against the real plug-in: a saved state restores the settings it was saved with.
TEST_F(RenderState, RealPluginStateRoundTripRestoresTheSavedSettings) {
    // The state is saved while rendering one second of mono and restored for half a second of
    // louder stereo. The comparison therefore depends on the settings in the state and not on the
    // sound that was playing when it was saved.
    const long frames = 48000;
    writeAudio(dir.file("tone.wav"), makeTone(1, frames, 48000, 0.2f), kFloatWav);
    writeAudio(dir.file("other.wav"), makeTone(2, frames / 2, 48000, 0.4f), kFloatWav);

    const RunResult save =
        runRender({dir.file("tone.wav"), dir.file("saving.wav"), "--plugin", QV_PLUGIN_PATH,
                   "--set", "OutGain=0.3", "--state-out", dir.file("s.bin")});
    ASSERT_EQ(save.exitStatus, 0) << save.err;
    ASSERT_GT(fs::file_size(dir.file("s.bin")), 0u);

    // The first two renders must match sample for sample, one taking its gain from the state and
    // the other from the command line. The third, with neither, is the contrast that shows the
    // gain matters.
    const std::vector<std::pair<std::string, std::vector<std::string>>> renders = {
        {"restored.wav", {"--state-in", dir.file("s.bin")}},
        {"set.wav", {"--set", "OutGain=0.3"}},
        {"default.wav", {}},
    };
    for (const auto& [out, extra] : renders) {
        std::vector<std::string> args = {dir.file("other.wav"), dir.file(out), "--plugin",
                                         QV_PLUGIN_PATH};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult run = runRender(args);
        ASSERT_EQ(run.exitStatus, 0) << out << ": " << run.err;
    }
    const Audio restored = readAudio(dir.file("restored.wav"));
    expectSameSamples(restored, readAudio(dir.file("set.wav")));
    const Audio plain = readAudio(dir.file("default.wav"));
    // The window runs from frame 6000 to frame 24000, the last three quarters of other.wav, which
    // leaves out the first 0.125 s. The default render must be more than 3 dB louder than the
    // restored one.
    EXPECT_GT(rmsDb(plain, frames / 8, frames / 2) - rmsDb(restored, frames / 8, frames / 2), 3.0)
        << "the state made no audible difference, so the comparison proves nothing";
}

TEST_F(RenderState, RealPluginRefusesGarbageAndEmptyState) {
    // The explicit length keeps the leading NUL from ending the string at once. The 18 bytes are
    // the 17 written out plus the literal's own closing NUL.
    writeText(dir.file("garbage.bin"), std::string("\x00\x13 not a state \xff\xfe", 18));
    writeText(dir.file("empty.bin"), "");
    const std::vector<std::string> baseline = dir.entries();
    for (const char* state : {"garbage.bin", "empty.bin"}) {
        SCOPED_TRACE(state);
        const RunResult run =
            runRender({dir.file("in.wav"), dir.file("out.wav"), "--plugin", QV_PLUGIN_PATH,
                       "--state-in", dir.file(state), "--state-out", dir.file("o.bin")});
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.err.rfind("quorvi-render: ", 0), 0u) << run.err;
        // Neither out.wav nor o.bin may exist after a refusal, and no temporary either.
        EXPECT_EQ(dir.entries(), baseline);
    }
}

}  // namespace
}  // namespace qv::render::test
