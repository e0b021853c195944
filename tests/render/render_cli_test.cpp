// quorvi-render as a script uses it: the built tool, the built module, real files.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/render/render_test_support.h"
#include "tools/host/plugin_host.h"

namespace qv::render::test {
namespace {

namespace fs = std::filesystem;

// libsndfile joins container and sample encoding in one number, so comparing Audio::format with
// this checks both at once.
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kFlac24 = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;

bool isOneLine(const std::string& text) {
    // The first newline must also be the last character: "a\n" passes, "a" and "a\nb\n" do not.
    // The empty check is needed because for empty text find gives npos and size() - 1 wraps to the
    // same value.
    return !text.empty() && text.find('\n') == text.size() - 1;
}

// What the renderer learns from the module, read the same way through the host library.
struct PluginFacts {
    // -1 marks a value that was not read, which keeps it apart from a real latency of 0.
    int latencySamples = -1;
    int numPrograms = 0;
    int numParams = 0;
    int outGainIndex = -1;
};

// Failures throw because gtest's ASSERT macros need a function that returns void; the exception
// then fails the calling test.
PluginFacts pluginFacts(int sampleRateHz, int blockFrames) {
    std::string why;
    auto library = host::PluginLibrary::load(QV_PLUGIN_PATH, why);
    if (!library)
        throw std::runtime_error(why);
    vst::Effect* effect = library->createEffect(host::basicHostCallback);
    if (effect == nullptr)
        throw std::runtime_error("no effect");
    host::PluginInstance plugin(effect);
    plugin.dispatch(vst::kOpOpen);
    // The rate travels in the float argument, the block size in the integer one. Both are set
    // before the plug-in is switched on, and the latency is read only after that, since it may
    // depend on them.
    plugin.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRateHz));
    plugin.dispatch(vst::kOpSetBlockSize, 0, blockFrames);
    plugin.dispatch(vst::kOpMainsChanged, 0, 1);
    PluginFacts facts;
    facts.latencySamples = plugin.latencySamples();
    facts.numPrograms = plugin.numPrograms();
    facts.numParams = plugin.numParams();
    facts.outGainIndex = plugin.findParameter("OutGain");
    // Processing is switched off again before the instance is destroyed on return.
    plugin.dispatch(vst::kOpMainsChanged, 0, 0);
    return facts;
}

// Samples must be equal bit for bit in value, with no tolerance. The size checks come first so
// that i is valid in both buffers. A failed ASSERT leaves only this helper, and the calling test
// goes on.
void expectSameSamples(const Audio& actual, const Audio& expected) {
    ASSERT_EQ(actual.channels, expected.channels);
    ASSERT_EQ(actual.frames(), expected.frames());
    for (std::size_t i = 0; i < actual.samples.size(); ++i) {
        ASSERT_EQ(actual.samples[i], expected.samples[i]) << "sample " << i;
    }
}

class RenderCli : public ::testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(RenderCli, MonoInputGivesStereoOutputOfTheSameLengthAndRate) {
    // At 512 frames per block, 47 blocks cover 24064 frames and leave 13, so the last block is a
    // partial one and must be neither padded nor lost in the output.
    const long frames = 24000 + 77;  // not a whole number of blocks
    writeAudio(dir.file("in.wav"), makeTone(1, frames, 44100, 0.3f),
               SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    // No --plugin: the module next to the tool is the default.
    const RunResult run = runRender({dir.file("in.wav"), dir.file("out.wav")});

    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(isOneLine(run.out)) << run.out;
    EXPECT_NE(run.out.find(dir.file("out.wav")), std::string::npos) << run.out;
    const Audio out = readAudio(dir.file("out.wav"));
    // The input is 16-bit, yet WAV output is expected as float: the output encoding does not
    // follow the input's.
    EXPECT_EQ(out.format, kFloatWav);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.frames(), frames);
    EXPECT_EQ(out.sampleRateHz, 44100);
    // The full listing also shows that no temporary file was left behind.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

TEST_F(RenderCli, HelpPrintsUsageAndSucceeds) {
    const RunResult run = runRender({"--help"});
    EXPECT_EQ(run.exitStatus, 0);
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(run.out.rfind("usage: quorvi-render IN OUT", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
    for (const char* option : {"--plugin", "--block", "--program", "--set", "--state-in",
                               "--state-out", "--midi", "--no-latency-comp"}) {
        // The line break and two spaces before, and the space after, make the option start its own
        // line in the list; a mention in running text or as part of a longer name does not count.
        EXPECT_NE(run.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
    }
}

// One command line that must fail. The fields with defaults come last so that most rows can stop
// after args. out has to name the same file as args does, because it is the path the test
// inspects.
struct ErrorCase {
    const char* what;
    std::vector<std::string> args;    // "@" stands for the scratch folder
    std::string out = "out.wav";      // relative to the scratch folder
    bool outMayPreexist = true;       // false where OUT cannot be an ordinary file
    const char* pluginEnv = nullptr;  // QUORVI_PLUGIN for the child, "@" expanded
};

std::string expand(const std::string& arg, const std::string& folder) {
    std::string text = arg;
    for (auto at = text.find('@'); at != std::string::npos;
         at = text.find('@', at + folder.size())) {
        text.replace(at, 1, folder);
    }
    return text;
}

TEST_F(RenderCli, ErrorsExitWithStatusTwoOneLineAndNoOutput) {
    const PluginFacts facts = pluginFacts(48000, 512);
    ASSERT_GT(facts.numPrograms, 0);
    const Audio tone = makeTone(1, 4800, 48000, 0.3f);
    writeAudio(dir.file("in.wav"), tone, kFloatWav);
    // AIFF is a valid sound file that libsndfile can read, so this case tests the refusal of the
    // container, while junk.wav tests unreadable content.
    writeAudio(dir.file("in.aiff"), tone, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    writeAudio(dir.file("three.wav"), makeTone(3, 4800, 48000, 0.3f), kFloatWav);
    writeText(dir.file("junk.wav"), "this is not a sound file\n");
    fs::create_directory(dir.path() / "adir");
    // Taken after all inputs exist. Each failed run must leave exactly this listing, with neither
    // an output nor a temporary file.
    const std::vector<std::string> baseline = dir.entries();

    // Valid indices end at the count minus one, so the count itself is the first index past the
    // end.
    const std::string numPrograms = std::to_string(facts.numPrograms);
    const std::string numParams = std::to_string(facts.numParams);
    const std::vector<ErrorCase> cases = {
        {"three channels", {"@/three.wav", "@/out.wav"}},
        {"missing input", {"@/missing.wav", "@/out.wav"}},
        {"input is not sound", {"@/junk.wav", "@/out.wav"}},
        {"input neither WAV nor FLAC", {"@/in.aiff", "@/out.wav"}},
        {"missing plug-in", {"@/in.wav", "@/out.wav", "--plugin", "@/missing.so"}},
        {"plug-in not a module", {"@/in.wav", "@/out.wav", "--plugin=@/junk.wav"}},
        {"missing plug-in from the environment",
         {"@/in.wav", "@/out.wav"},
         "out.wav",
         true,
         "@/missing.so"},
        {"unknown parameter", {"@/in.wav", "@/out.wav", "--set", "NoSuchThing=0.5"}},
        {"parameter index past the end", {"@/in.wav", "@/out.wav", "--set", numParams + "=0.5"}},
        {"value above 1", {"@/in.wav", "@/out.wav", "--set", "OutGain=1.5"}},
        {"value below 0", {"@/in.wav", "@/out.wav", "--set", "OutGain=-0.1"}},
        {"value not a number", {"@/in.wav", "@/out.wav", "--set", "OutGain=loud"}},
        {"value missing", {"@/in.wav", "@/out.wav", "--set", "OutGain"}},
        {"block size 0", {"@/in.wav", "@/out.wav", "--block", "0"}},
        {"block size too large", {"@/in.wav", "@/out.wav", "--block", "65537"}},
        {"block size not a number", {"@/in.wav", "@/out.wav", "--block=512k"}},
        {"program past the end", {"@/in.wav", "@/out.wav", "--program", numPrograms}},
        {"negative program", {"@/in.wav", "@/out.wav", "--program", "-1"}},
        {"unknown option", {"@/in.wav", "@/out.wav", "--fast"}},
        {"option value missing", {"@/in.wav", "@/out.wav", "--block"}},
        {"OUT missing", {"@/in.wav"}},
        {"OUT folder missing", {"@/in.wav", "@/nowhere/out.wav"}, "nowhere/out.wav", false},
        // Fails only at the final rename, after a whole render into the temporary.
        {"OUT is a folder", {"@/in.wav", "@/adir"}, "adir", false},
    };

    const std::string folder = dir.path().string();
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(expand(a, folder));
        // A null pointer means no override of the variable, which differs from setting it to an
        // empty string. env lives through both runs below, as envPtr points into it.
        const std::string env = c.pluginEnv != nullptr ? expand(c.pluginEnv, folder) : "";
        const std::string* envPtr = c.pluginEnv != nullptr ? &env : nullptr;
        const fs::path outPath = dir.path() / c.out;

        RunResult run = runRender(args, envPtr);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(isOneLine(run.err)) << run.err;
        EXPECT_EQ(run.err.rfind("quorvi-render: ", 0), 0u) << run.err;
        // The folder adir exists from the start, so a check for absence would fail there.
        // nowhere/out.wav is left out as well, since its parent folder is missing and no earlier
        // file could be written.
        if (c.outMayPreexist) {
            EXPECT_FALSE(fs::exists(outPath));
        }
        EXPECT_EQ(dir.entries(), baseline);

        // The same failure is run again over an existing OUT, whose content must survive. Removing
        // it afterwards restores the baseline for the next case.
        if (c.outMayPreexist) {
            writeText(outPath.string(), "earlier result");
            run = runRender(args, envPtr);
            EXPECT_EQ(run.exitStatus, 2);
            EXPECT_EQ(readText(outPath.string()), "earlier result");
            fs::remove(outPath);
            EXPECT_EQ(dir.entries(), baseline);
        }
    }
}

TEST_F(RenderCli, SetReachesThePluginByNameCaseInsensitiveNameAndIndex) {
    const PluginFacts facts = pluginFacts(48000, 512);
    // The index becomes part of a command line below, so -1 would test an error instead of a
    // setting.
    ASSERT_GE(facts.outGainIndex, 0);
    const long frames = 48000;
    writeAudio(dir.file("in.wav"), makeTone(1, frames, 48000, 0.2f), kFloatWav);

    // OutGain maps 0..1 to -24..+12 dB; 0.6667 is unity.
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"unity.wav", "OutGain=0.6667"},
        {"name.wav", "OutGain=0"},
        {"lower.wav", "outgain=0"},
        {"index.wav", std::to_string(facts.outGainIndex) + "=0"},
    };
    // The range spans 36 dB, so 0.6667 gives 0.6667 * 36 - 24 = 0.0012 dB, close enough to unity,
    // and 0 gives -24 dB.
    for (const auto& [file, setting] : runs) {
        const RunResult run = runRender(
            {dir.file("in.wav"), dir.file(file), "--plugin", QV_PLUGIN_PATH, "--set", setting});
        ASSERT_EQ(run.exitStatus, 0) << setting << ": " << run.err;
    }
    const Audio unity = readAudio(dir.file("unity.wav"));
    const Audio byName = readAudio(dir.file("name.wav"));
    // Name, lower-case name and index must set the same parameter, so the three renders have to
    // match exactly, not just in level.
    expectSameSamples(readAudio(dir.file("lower.wav")), byName);
    expectSameSamples(readAudio(dir.file("index.wav")), byName);

    // Past the onset, where level-dependent stages have settled.
    const double unityDb = rmsDb(unity, frames / 4, frames);
    // Without a floor on the level, the difference below could come from two nearly silent
    // renders.
    EXPECT_GT(unityDb, -40.0);
    // 0 dB against -24 dB should differ by 24; the half decibel leaves room for level-dependent
    // processing.
    EXPECT_NEAR(unityDb - rmsDb(byName, frames / 4, frames), 24.0, 0.5);
}

// Bypassed, the plug-in delays the input by exactly its reported latency: uncompensated
// the input comes out that late, compensated it comes out exactly as it went in.
TEST_F(RenderCli, BypassIsTheInputDelayedByTheReportedLatency) {
    const Audio in = makeTone(1, 10000, 48000, 0.5f);
    writeAudio(dir.file("in.wav"), in, kFloatWav);
    const long d = pluginFacts(48000, 512).latencySamples;
    // With no latency both passes would expect the same output and the shift would go untested.
    ASSERT_GT(d, 0);
    // The second pass writes over out.wav from the first, so the file must be read within its own
    // pass.
    for (bool compensated : {false, true}) {
        std::vector<std::string> args = {
            dir.file("in.wav"), dir.file("out.wav"), "--plugin", QV_PLUGIN_PATH, "--set",
            "Bypass=1"};
        if (!compensated)
            args.push_back("--no-latency-comp");
        const RunResult run = runRender(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const Audio out = readAudio(dir.file("out.wav"));
        ASSERT_EQ(out.channels, 2);
        ASSERT_EQ(out.frames(), in.frames());
        // Uncompensated, with d = 100 for example, frames 0 to 99 are silent and frame 100 holds
        // input frame 0, while the last 100 input frames are cut off. Compensated, even the last
        // input frame must appear, so the plug-in has to be run d frames beyond the input.
        const long shift = compensated ? 0 : d;
        for (long i = 0; i < in.frames(); ++i) {
            const float expected = i < shift ? 0.f : in.at(i - shift, 0);
            // Exact comparison works because bypass only delays and both files store float
            // samples.
            ASSERT_EQ(out.at(i, 0), expected)
                << "frame " << i << (compensated ? ", compensated" : "");
            ASSERT_EQ(out.at(i, 1), expected) << "frame " << i;
        }
    }
}

TEST_F(RenderCli, FlacInputGivesTwentyFourBitFlacOutput) {
    const Audio in = makeTone(2, 9000, 44100, 0.5f);
    writeAudio(dir.file("in.flac"), in, kFlac24);
    const Audio stored = readAudio(dir.file("in.flac"));  // as quantized to 24 bits

    const RunResult run = runRender({dir.file("in.flac"), dir.file("out.flac"), "--plugin",
                                     QV_PLUGIN_PATH, "--set", "Bypass=1"});

    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const Audio out = readAudio(dir.file("out.flac"));
    EXPECT_EQ(out.format, kFlac24);
    EXPECT_EQ(out.sampleRateHz, 44100);
    // The tone lost precision when it was written as 24-bit, so the expected samples are those
    // read back from the file, not the ones in memory.
    expectSameSamples(out, stored);
}

// The scratch folder comes from RenderCli; the parameter is the block size in frames.
class LatencyCompensation : public RenderCli, public ::testing::WithParamInterface<int> {};

TEST_P(LatencyCompensation, AlignsOutputWithInputAtTheSameLength) {
    const int block = GetParam();
    // Queried at the block size under test, so that a latency that varied with it would still be
    // the right one.
    const PluginFacts facts = pluginFacts(48000, block);
    ASSERT_GT(facts.latencySamples, 0) << "nothing to compensate";
    // A whole number of blocks, so both renders run the same block sequence over the
    // frames they share and must agree sample for sample.
    const long frames = 25600;
    ASSERT_EQ(frames % block, 0);
    writeAudio(dir.file("in.wav"), makeTone(1, frames, 48000, 0.3f), kFloatWav);
    const std::string blockArg = std::to_string(block);

    const RunResult comp = runRender({dir.file("in.wav"), dir.file("comp.wav"), "--plugin",
                                      QV_PLUGIN_PATH, "--block", blockArg});
    const RunResult raw = runRender({dir.file("in.wav"), dir.file("raw.wav"), "--plugin",
                                     QV_PLUGIN_PATH, "--block", blockArg, "--no-latency-comp"});
    ASSERT_EQ(comp.exitStatus, 0) << comp.err;
    ASSERT_EQ(raw.exitStatus, 0) << raw.err;

    const Audio compensated = readAudio(dir.file("comp.wav"));
    const Audio delayed = readAudio(dir.file("raw.wav"));
    ASSERT_EQ(compensated.frames(), frames);
    ASSERT_EQ(delayed.frames(), frames);
    const long latency = facts.latencySamples;
    // Keeps more than half of the frames in the comparison below.
    ASSERT_LT(latency, frames / 2);
    EXPECT_GT(rmsDb(delayed, latency, frames), -60.0) << "comparing silence proves nothing";
    // The raw render has no frames past the input length, so the last frames of the compensated
    // one have no counterpart. With a latency of 100, frames 0 to 25499 are compared with 100 to
    // 25599.
    for (long i = 0; i + latency < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(compensated.at(i, c), delayed.at(i + latency, c))
                << "frame " << i << " channel " << c;
        }
    }
}

// Each size must divide the 25600 frames used above; 480, for example, leaves 160 and would stop
// at the assertion.
INSTANTIATE_TEST_SUITE_P(BlockSizes, LatencyCompensation, ::testing::Values(512, 100));

}  // namespace
}  // namespace qv::render::test
