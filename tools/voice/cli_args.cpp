// Argument parsing for quorvi-voice. Strict on purpose: a typo must fail loudly (exit 2)
// rather than silently produce a default voice the user did not ask for.
#include "tools/voice/cli_args.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace qv::voice {
namespace {

// from_chars stops at the first character it cannot use, so the test against end is what refuses
// "8s", which reads as 8 and leaves the s over. It also accepts "inf" and "nan", hence isfinite.
// value may already be overwritten when this returns false.
bool parseDouble(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// For an unsigned type from_chars takes no sign, so "-1" fails instead of wrapping to a huge seed,
// and 18446744073709551616, one past the largest value, fails as out of range.
bool parseSeed(std::string_view text, std::uint64_t& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

std::optional<std::string> parseVoiceCommand(std::span<const std::string_view> args,
                                             VoiceCommand& command) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Help ends the scan with no error and perhaps no output path, so the caller has to look
        // at showHelp before using the rest of command.
        if (arg == "--help" || arg == "-h") {
            command.showHelp = true;
            return std::nullopt;
        }
        if (arg.starts_with("-")) {
            // Checking the name first lets the last branch below take whatever is left to be
            // --seed.
            if (arg != "--range" && arg != "--seconds" && arg != "--rate" && arg != "--seed") {
                return "unknown option " + std::string(arg);
            }
            if (i + 1 == args.size()) {
                return std::string(arg) + " needs a value";
            }
            // Stepping i here keeps the value from being read as an argument of its own, so
            // "--seconds -3" parses as -3 rather than as an unknown option.
            const std::string_view value = args[++i];
            const std::string bad =
                "bad value for " + std::string(arg) + ": '" + std::string(value) + "'";
            if (arg == "--range") {
                if (value == "male") {
                    command.settings.range = VoiceRange::Male;
                } else if (value == "female") {
                    command.settings.range = VoiceRange::Female;
                } else if (value == "soprano") {
                    command.settings.range = VoiceRange::Soprano;
                } else {
                    return bad + " (male, female or soprano)";
                }
            } else if (arg == "--seconds") {
                if (!parseDouble(value, command.settings.durationSeconds)) {
                    return bad;
                }
            } else if (arg == "--rate") {
                // A WAV header holds a whole number of hertz.
                if (!parseDouble(value, command.settings.sampleRateHz) ||
                    command.settings.sampleRateHz != std::floor(command.settings.sampleRateHz)) {
                    return bad + " (whole hertz)";
                }
            } else if (!parseSeed(value, command.settings.seed)) {
                return bad + " (an unsigned 64-bit integer)";
            }
            continue;
        }
        // An empty wavPath stands for "none given yet", here and after the loop.
        if (!command.wavPath.empty()) {
            return "more than one output file given";
        }
        command.wavPath = std::string(arg);
    }
    if (command.wavPath.empty()) {
        return "no output file given";
    }
    return std::nullopt;
}

std::string f0TrackPath(std::string_view wavPath) {
    std::string stem(wavPath);
    // In a shorter name size() - 4 would wrap around. Only the copied suffix is lowercased, so
    // "Take.WAV" becomes "Take.f0.csv" with its own capitals kept.
    if (stem.size() >= 4) {
        std::string suffix = stem.substr(stem.size() - 4);
        for (char& c : suffix) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        if (suffix == ".wav") {
            stem.resize(stem.size() - 4);
        }
    }
    return stem + ".f0.csv";
}

}  // namespace qv::voice
