// The ground-truth CSV reader: the format the voice generator writes, and what it must refuse.
// (pitch_eval_cli_test.cpp reads a file that quorvi-voice itself wrote.)
#include "tools/pitch_eval/truth_csv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace qv::pitch_eval {
namespace {

// One text mixes the accepted variants: LF and CRLF endings, an exponent, and a last row without a
// newline. Values are compared exactly, so parsing must yield the same double as the C++ literal.
TEST(TruthCsv, ReadsWellFormedText) {
    const std::vector<TruthFrame> frames = parseTruthCsv(
        "time_s,f0_hz,voiced\n0.000,0.000000,0\n0.005,220.123456,1\r\n0.010,1e2,1", "t.csv");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].timeSeconds, 0.0);
    EXPECT_FALSE(frames[0].voiced);
    EXPECT_EQ(frames[1].timeSeconds, 0.005);
    EXPECT_EQ(frames[1].f0Hz, 220.123456);
    EXPECT_TRUE(frames[1].voiced);
    EXPECT_EQ(frames[2].f0Hz, 100.0);
    // A header with no rows is a valid empty track, whereas wholly empty text is an error.
    EXPECT_TRUE(parseTruthCsv("time_s,f0_hz,voiced\n", "t.csv").empty());
}

// name becomes the test's suffix, so it must be unique and use only letters, digits and
// underscores.
struct MalformedCase {
    const char* name;
    const char* text;
    const char* message;  // what the error must say, after "bad.csv:"
};

class MalformedTruth : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTruth, ThrowsNamingTheLine) {
    const MalformedCase c = GetParam();
    try {
        parseTruthCsv(c.text, "bad.csv");
        // Reached only if parsing did not throw. FAIL returns from the test without throwing, so
        // the handler below does not see it.
        FAIL() << "accepted " << c.name;
    } catch (const std::runtime_error& e) {
        // The whole message is compared, so rewording an error in the reader means updating the
        // table below.
        EXPECT_EQ(std::string(e.what()), std::string("bad.csv:") + c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedTruth,
    ::testing::Values(
        MalformedCase{"empty", "", "1: empty file, expected the header \"time_s,f0_hz,voiced\""},
        MalformedCase{"wrong_header", "time,f0,voiced\n0,0,0\n",
                      "1: expected the header \"time_s,f0_hz,voiced\""},
        MalformedCase{"two_fields", "time_s,f0_hz,voiced\n0.000,0.0\n",
                      "2: expected 3 comma-separated fields"},
        MalformedCase{"four_fields", "time_s,f0_hz,voiced\n0.000,0.0,0,1\n",
                      "2: expected 3 comma-separated fields"},
        MalformedCase{"comma_decimal", "time_s,f0_hz,voiced\n0.000,0.0,0\n0,005,220,1\n",
                      "3: expected 3 comma-separated fields"},
        MalformedCase{"bad_time", "time_s,f0_hz,voiced\n0.0x,0.0,0\n", "2: time_s is not a number"},
        MalformedCase{"empty_f0", "time_s,f0_hz,voiced\n0.000,,0\n", "2: f0_hz is not a number"},
        MalformedCase{"nan_f0", "time_s,f0_hz,voiced\n0.000,nan,0\n", "2: f0_hz is not a number"},
        MalformedCase{"voiced_word", "time_s,f0_hz,voiced\n0.000,220,yes\n",
                      "2: voiced must be 0 or 1"},
        MalformedCase{"voiced_without_f0", "time_s,f0_hz,voiced\n0.000,0.000,1\n",
                      "2: f0_hz must be positive on a voiced frame"},
        MalformedCase{"negative_f0", "time_s,f0_hz,voiced\n0.000,-1,0\n",
                      "2: f0_hz must not be negative"},
        MalformedCase{"time_goes_back", "time_s,f0_hz,voiced\n0.010,0,0\n0.005,0,0\n",
                      "3: time_s does not increase"},
        MalformedCase{"blank_line", "time_s,f0_hz,voiced\n0.000,0,0\n\n0.010,0,0\n",
                      "3: empty line"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(TruthCsv, FileReaderReadsAndNamesMissingFiles) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    // The process id keeps test processes running at the same time from sharing a file.
    const std::string path =
        (dir / ("qv_truth_csv_" + std::to_string(::getpid()) + ".csv")).string();
    {
        // The inner scope closes the stream, which flushes the text before the file is read.
        // Binary mode keeps the newlines as written.
        std::ofstream out(path, std::ios::binary);
        out << "time_s,f0_hz,voiced\n0.000,0.000000,0\n0.005,110.5,1\n";
    }
    const std::vector<TruthFrame> frames = readTruthCsv(path);
    // Removing the file before the assertions means a failed one leaves nothing behind, and the
    // same path then serves as the missing file.
    std::filesystem::remove(path);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].f0Hz, 110.5);
    try {
        readTruthCsv(path);
        FAIL() << "read a removed file";
    } catch (const std::runtime_error& e) {
        // Only the path is required in the message; the rest of the wording is free.
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace qv::pitch_eval
