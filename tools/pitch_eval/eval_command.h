// Command line of quorvi-pitch-eval:
//     quorvi-pitch-eval AUDIO TRUTH.f0.csv [--channel N] [--ratio R] [--offset-ms MS]
//                       [--threshold T]
// Numbers are read with std::from_chars, so '.' is the decimal point whatever the locale.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::pitch_eval {

inline constexpr std::string_view kEvalUsage =
    "usage: quorvi-pitch-eval AUDIO TRUTH.f0.csv [--channel N] [--ratio R] [--offset-ms MS] "
    "[--threshold T]";

struct EvalCommand {
    std::string audioPath;
    std::string truthPath;
    int channel = 0;         // 0-based channel of the audio to analyse
    double ratio = 1.0;      // expected f_audio / f_truth, > 0
    double offsetMs = 0.0;   // how much later the audio is than the truth
    double threshold = 0.1;  // YIN absolute threshold, (0, 1]
    bool showHelp = false;
};

// Parses the arguments after the program name. Returns a one-line message for a malformed
// command line, including values outside the ranges above.
std::optional<std::string> parseEvalCommand(std::span<const std::string_view> args,
                                            EvalCommand& command);

}  // namespace qv::pitch_eval
