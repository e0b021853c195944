// quorvi-pitch-eval run as a separate process: the report format, that its figures are the
// library's, the channel, ratio, offset and threshold options, and failures.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_signals.h"
#include "tools/pitch_eval/pitch_scores.h"
#include "tools/pitch_eval/truth_csv.h"
#include "tools/pitch_eval/yin_estimator.h"
#include "tools/voice/voice_synth.h"

namespace qv::pitch_eval {
namespace {

namespace fs = std::filesystem;

// Runs the evaluator as a child process on audio and truth files made for each test, then checks
// its exit status, output and error text. The fixture owns a temporary folder in which the input
// files are written and the program is run. For the option cases the same input also goes through
// the library in this process, and parseReport turns the printed text into Metric values that
// expectReport compares with the library's scores. Other tests check known figures, the text for
// undefined values, the help and the refusal of bad input.
struct Metric {
    std::string name;
    double value = 0;
};

// std::to_chars ignores the locale, so the decimal sign is a point on every machine, as a
// comma-separated file needs. It returns the end of what it wrote and adds no terminator, hence
// the append by range. The text must fit in 64 characters.
void appendFixed(std::string& out, double value, int decimals) {
    char buffer[64];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value,
                                     std::chars_format::fixed, decimals)
                           .ptr);
}

// Three decimals hold the 5 ms frame times used here exactly (0.005, 0.010). An unvoiced frame is
// written with f0 0 whatever its f0Hz held, so that value does not survive the file.
std::string truthCsvText(const std::vector<TruthFrame>& frames) {
    std::string text = "time_s,f0_hz,voiced\n";
    for (const TruthFrame& f : frames) {
        appendFixed(text, f.timeSeconds, 3);
        text += ',';
        appendFixed(text, f.voiced ? f.f0Hz : 0.0, 6);
        text += f.voiced ? ",1\n" : ",0\n";
    }
    return text;
}

// "name value" lines; an empty result if any line is not of that form.
std::vector<Metric> parseReport(const std::string& text) {
    std::vector<Metric> metrics;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        // Exactly one space is allowed, so a missing value, a doubled space or a trailing unit
        // empties the whole result, and the callers' check for six metrics then fails.
        if (space == std::string::npos || line.find(' ', space + 1) != std::string::npos) {
            return {};
        }
        Metric m{line.substr(0, space), 0};
        const char* first = line.data() + space + 1;
        const char* last = line.data() + line.size();
        const auto parsed = std::from_chars(first, last, m.value);
        // The number must reach the end of the line; "12.5%" would stop at the percent sign and be
        // refused. The text "nan" does parse, and gives a NaN value.
        if (parsed.ec != std::errc() || parsed.ptr != last) {
            return {};
        }
        metrics.push_back(m);
    }
    return metrics;
}

class PitchEvalCli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qv_pitch_eval_cli_XXXXXX").string();
        // mkdtemp fills in the X's inside the string itself, so afterwards the pattern is the
        // folder's real path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, so a failed cleanup does not
        // fail the test.
        fs::remove_all(dir_, ignored);
    }

    // Takes the program as an argument so that a test can also start the voice tool; run() below
    // fixes it to the evaluator.
    static qv::test::ProgramResult runProgram(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const fs::path& dir) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return qv::test::runProgram(argv, (dir / "run").string());
    }

    qv::test::ProgramResult run(const std::vector<std::string>& args) const {
        return runProgram(QV_PITCH_EVAL_PATH, args, dir_);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void writeText(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }

    // The six report lines, in order, with the values the library gives for the same input.
    static void expectReport(const qv::test::ProgramResult& r, const PitchScores& s) {
        // An ASSERT here returns from this helper only; the calling test carries on with its next
        // statement.
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<Metric> m = parseReport(r.out);
        ASSERT_EQ(m.size(), 6u) << r.out;
        // The library gives rates as fractions and the report prints percentages, hence the factor
        // 100: a rate of 0.025 is expected as 2.5.
        const std::vector<Metric> expected = {{"frames", static_cast<double>(s.framesCompared)},
                                              {"gross_error_pct", 100 * s.grossErrorRate},
                                              {"median_cents", s.medianCents},
                                              {"p95_cents", s.p95Cents},
                                              {"voicing_recall_pct", 100 * s.voicingRecall},
                                              {"false_voicing_pct", 100 * s.falseVoicingRate}};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(m[i].name, expected[i].name);
            // Half a unit of the third printed decimal, plus a little for floating-point error:
            // 12.34567 printed as 12.346 is 0.00033 away and passes. A NaN on either side fails,
            // so this helper suits only input for which all the figures are defined.
            EXPECT_NEAR(m[i].value, expected[i].value, 0.0005 + 1e-9) << m[i].name;
        }
    }

    fs::path dir_;
};

// The ratio, offset and threshold fields set up the library's side and must state the same values
// as args, which set up the program's side. The delay is separate from the offset because it
// shapes the audio itself; the scoring has to be told about it.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;  // "AUDIO" and "TRUTH" stand for the two files
    double delaySeconds;            // audio written this much late
    double ratio;
    double offsetSeconds;
    double threshold;
};

class PitchEvalCliOptions : public PitchEvalCli,
                            public ::testing::WithParamInterface<OptionCase> {};

TEST_P(PitchEvalCliOptions, ReportsTheLibrarysFigures) {
    const OptionCase c = GetParam();
    voice::VoiceSettings settings;
    settings.range = voice::VoiceRange::Female;
    settings.seed = 3;
    settings.durationSeconds = 3.0;
    const voice::SynthVoice v = voice::synthesizeVoice(settings);
    // The delay is silence put in front, rounded to whole samples: at 48000 Hz, 0.0315 s would be
    // 1512 zeros. The truth keeps its original times, so only the offset option can line the two
    // up again.
    std::vector<float> audio(static_cast<std::size_t>(std::lround(c.delaySeconds * v.sampleRateHz)),
                             0.0f);
    audio.insert(audio.end(), v.samples.begin(), v.samples.end());
    ASSERT_TRUE(test::writeWav(path("voice.wav"), audio, 1, v.sampleRateHz));
    std::vector<TruthFrame> truth = test::truthOf(v.f0);
    for (TruthFrame& f : truth) {
        // Lowers the truth instead of raising the audio: with ratio 2, a sung 200 Hz is recorded
        // as 100 Hz, and the scorer multiplies it back to 200.
        f.f0Hz /= c.ratio;  // the audio is then c.ratio times the truth
    }
    writeText("voice.f0.csv", truthCsvText(truth));

    YinOptions yin;
    yin.threshold = c.threshold;
    ScoreOptions scoring;
    scoring.ratio = c.ratio;
    scoring.offsetSeconds = c.offsetSeconds;
    // Scored against the truth as the file holds it, rounded to 6 decimals.
    const PitchScores expected =
        scorePitch(estimatePitch(audio.data(), audio.size(), v.sampleRateHz, yin),
                   readTruthCsv(path("voice.f0.csv")), scoring);
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
        // The temporary folder is not known when the case table is built, so the table holds these
        // words and they are swapped for real paths here. Only an argument equal to the whole word
        // is replaced.
        a = a == "AUDIO" ? path("voice.wav") : a == "TRUTH" ? path("voice.f0.csv") : a;
    }
    expectReport(run(args), expected);
    // Guards against both sides agreeing on a useless result: if the library ignored the ratio,
    // nearly every frame would be an octave off and this would fail.
    EXPECT_LT(expected.grossErrorRate, 0.03);  // every case here is set up to line up
}

// The last case mixes options with the file names and passes "-0", so a value starting with a
// minus sign must be taken as a value and not as another option.
INSTANTIATE_TEST_SUITE_P(
    Cases, PitchEvalCliOptions,
    ::testing::Values(
        OptionCase{"defaults", {"AUDIO", "TRUTH"}, 0.0, 1.0, 0.0, 0.1},
        OptionCase{"ratio", {"AUDIO", "TRUTH", "--ratio", "2"}, 0.0, 2.0, 0.0, 0.1},
        OptionCase{"offset", {"AUDIO", "TRUTH", "--offset-ms", "31.5"}, 0.0315, 1.0, 0.0315, 0.1},
        OptionCase{"threshold", {"AUDIO", "TRUTH", "--threshold", "0.15"}, 0.0, 1.0, 0.0, 0.15},
        OptionCase{"options_anywhere",
                   {"--ratio", "0.5", "AUDIO", "--offset-ms", "-0", "TRUTH"},
                   0.0,
                   0.5,
                   0.0,
                   0.1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(PitchEvalCli, AnalysesTheChosenChannelOnly) {
    const double rate = 48000;
    // The channels are a fifth apart, about 702 cents, so scoring the wrong one against a 330 Hz
    // truth makes every pitched frame a gross error, and the right one none.
    const std::vector<float> low = test::harmonicTone(220, rate, 1.0, {0.4, 0.2});
    const std::vector<float> high = test::harmonicTone(330, rate, 1.0, {0.4, 0.2});
    std::vector<float> stereo;
    for (std::size_t i = 0; i < low.size(); ++i) {
        stereo.push_back(low[i]);
        stereo.push_back(high[i]);
    }
    ASSERT_TRUE(test::writeWav(path("stereo.wav"), stereo, 2, rate));
    std::vector<TruthFrame> truth;
    for (int i = 0; i < 200; ++i) {
        // 200 frames of 5 ms span the one-second tone; those from 0.050 s to 0.945 s are voiced.
        truth.push_back({i * 0.005, 330.0, i >= 10 && i < 190});  // clear of the file's ends
    }
    writeText("330.f0.csv", truthCsvText(truth));
    struct Case {
        std::vector<std::string> extra;
        double grossPct;
    };
    // The case with no option expects the same figure as channel 0, which pins the first channel
    // as the default.
    for (const Case& c :
         {Case{{}, 100.0}, Case{{"--channel", "0"}, 100.0}, Case{{"--channel", "1"}, 0.0}}) {
        std::vector<std::string> args = {path("stereo.wav"), path("330.f0.csv")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const qv::test::ProgramResult r = run(args);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const std::vector<Metric> m = parseReport(r.out);
        ASSERT_EQ(m.size(), 6u) << r.out;
        // Unvoiced frames count as compared too, so all 200 appear here and not just the 180
        // voiced ones.
        EXPECT_EQ(m[0].value, 200.0);
        EXPECT_EQ(m[1].value, c.grossPct) << r.out;
    }
}

// The whole chain the project's tests use: quorvi-voice writes the take, this scores it.
TEST_F(PitchEvalCli, ScoresWhatQuorviVoiceWrites) {
    const qv::test::ProgramResult made =
        runProgram(QV_VOICE_TOOL_PATH,
                   {path("take.wav"), "--range", "male", "--seconds", "4", "--seed", "7"}, dir_);
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    // The test never writes take.f0.csv: the voice tool must have put it beside take.wav under
    // that name.
    const qv::test::ProgramResult r = run({path("take.wav"), path("take.f0.csv")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<Metric> m = parseReport(r.out);
    ASSERT_EQ(m.size(), 6u) << r.out;
    EXPECT_EQ(m[0].value, 800.0);  // 4 s of 5 ms frames
    // Metrics are picked by position in the report: 1 is gross errors, 2 the median, 4 voicing
    // recall and 5 false voicing.
    EXPECT_LT(m[1].value, 3.0) << r.out;
    EXPECT_LT(m[2].value, 5.0) << r.out;
    EXPECT_GT(m[4].value, 95.0) << r.out;
    EXPECT_LT(m[5].value, 5.0) << r.out;
}

TEST_F(PitchEvalCli, ReportsNanWhenNothingIsVoiced) {
    const std::vector<float> silence(44100, 0.0f);
    ASSERT_TRUE(test::writeWav(path("silence.wav"), silence, 1, 44100));
    writeText("unvoiced.f0.csv", "time_s,f0_hz,voiced\n0.000,0.000000,0\n0.005,0.000000,0\n");
    const qv::test::ProgramResult r = run({path("silence.wav"), path("unvoiced.f0.csv")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Compared as text because NaN equals nothing, itself included. With no voiced truth the first
    // four figures after the count have nothing to divide by or rank, while false voicing is a
    // real 0 out of 2 unvoiced frames.
    EXPECT_EQ(r.out,
              "frames 2\ngross_error_pct nan\nmedian_cents nan\np95_cents nan\n"
              "voicing_recall_pct nan\nfalse_voicing_pct 0.000\n");
}

TEST_F(PitchEvalCli, HelpPrintsUsage) {
    const qv::test::ProgramResult r = run({"--help"});
    EXPECT_EQ(r.exitStatus, 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the help text free to change.
    EXPECT_EQ(r.out.rfind("usage: quorvi-pitch-eval AUDIO TRUTH.f0.csv", 0), 0u) << r.out;
}

TEST_F(PitchEvalCli, BadInputFailsWithOneLineAndStatus2) {
    // The tone itself is valid, so in the option cases only the option can cause the failure. The
    // file has one channel, numbered 0, which makes "--channel 1" out of range.
    const std::vector<float> tone = test::harmonicTone(200, 44100, 0.5, {0.5});
    ASSERT_TRUE(test::writeWav(path("mono.wav"), tone, 1, 44100));
    writeText("good.f0.csv", "time_s,f0_hz,voiced\n0.000,200.0,1\n");
    writeText("bad.f0.csv", "time_s,f0_hz,voiced\n0.000,200.0,maybe\n");
    const std::string wav = path("mono.wav");
    const std::string good = path("good.f0.csv");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {wav},
        {wav, good, "extra"},
        {path("missing.wav"), good},
        {good, good},  // not audio
        {wav, path("missing.f0.csv")},
        {wav, path("bad.f0.csv")},
        {wav, good, "--channel", "1"},
        {wav, good, "--channel", "-1"},
        {wav, good, "--ratio", "0"},
        {wav, good, "--ratio", "two"},
        {wav, good, "--threshold", "2"},
        {wav, good, "--offset-ms", "1,5"},
        {wav, good, "--offset-ms"},
        {wav, good, "--frobnicate", "1"},
    };
    for (const std::vector<std::string>& args : cases) {
        std::string joined;
        for (const std::string& a : args) {
            joined += a + " ";
        }
        const qv::test::ProgramResult r = run(args);
        EXPECT_EQ(r.exitStatus, 2) << joined;
        EXPECT_EQ(r.out, "") << joined;
        EXPECT_EQ(r.err.rfind("quorvi-pitch-eval: ", 0), 0u) << joined << ": " << r.err;
        // Has to come before the next check: for an empty text, size() - 1 wraps around to npos,
        // which is also what find returns, and the comparison would pass.
        ASSERT_FALSE(r.err.empty()) << joined;
        // The first line break must be the last character, which allows exactly one complete line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << joined << ": " << r.err;
    }
}

}  // namespace
}  // namespace qv::pitch_eval
