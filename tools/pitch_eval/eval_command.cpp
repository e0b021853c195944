// Parsing for quorvi-pitch-eval. Options may come before, between or after the two paths.
#include "tools/pitch_eval/eval_command.h"

#include <charconv>
#include <cmath>

namespace qv::pitch_eval {
namespace {

// The end pointer must reach the end of text: "12x" parses as 12 but stops at the x and fails,
// with 12 already stored in value.
template <typename Number>
bool parseWhole(std::string_view text, Number& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// std::from_chars accepts "inf" and "nan", hence the finite check.
bool parseReal(std::string_view text, double& value) {
    return parseWhole(text, value) && std::isfinite(value);
}

}  // namespace

// Returns an error message, or nullopt on success. Fields are written as arguments are read, so an
// error can leave command partly filled; options not given keep the caller's values, and a
// repeated option takes its last value.
std::optional<std::string> parseEvalCommand(std::span<const std::string_view> args,
                                            EvalCommand& command) {
    std::size_t positional = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Help stops parsing at once, so the paths may still be unset: check showHelp before using
        // them.
        if (arg == "--help" || arg == "-h") {
            command.showHelp = true;
            return std::nullopt;
        }
        if (arg.starts_with("--")) {
            if (i + 1 >= args.size()) {
                return std::string(arg) + " needs a value";
            }
            // The next argument is taken whatever it looks like, which lets "--offset-ms -5"
            // through and makes "--ratio --help" a bad value.
            const std::string_view value = args[++i];
            const std::string bad = "bad value for " + std::string(arg) + ": " + std::string(value);
            if (arg == "--channel") {
                if (!parseWhole(value, command.channel) || command.channel < 0) {
                    return bad + " (expected a channel number from 0)";
                }
            } else if (arg == "--ratio") {
                if (!parseReal(value, command.ratio) || !(command.ratio > 0)) {
                    return bad + " (expected a positive number)";
                }
            } else if (arg == "--offset-ms") {
                if (!parseReal(value, command.offsetMs)) {
                    return bad + " (expected milliseconds)";
                }
            } else if (arg == "--threshold") {
                if (!parseReal(value, command.threshold) || !(command.threshold > 0) ||
                    command.threshold > 1) {
                    return bad + " (expected a number in (0, 1])";
                }
            } else {
                return "unknown option " + std::string(arg);
            }
            continue;
        }
        // Arguments with a single dash, other than -h, also land here and count as paths.
        if (positional == 0) {
            command.audioPath = arg;
        } else if (positional == 1) {
            command.truthPath = arg;
        } else {
            return "unexpected argument " + std::string(arg);
        }
        ++positional;
    }
    // A third path has already returned from the loop, so only too few remain to be caught.
    if (positional < 2) {
        return "expected an audio file and a truth CSV";
    }
    return std::nullopt;
}

}  // namespace qv::pitch_eval
