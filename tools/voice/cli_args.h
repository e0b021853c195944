// Command line of quorvi-voice:
//     quorvi-voice OUT.wav [--range male|female|soprano] [--seconds S] [--rate HZ] [--seed N]
// Numbers are read with std::from_chars, so a '.' is the decimal point whatever the locale.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/voice/voice_synth.h"

namespace qv::voice {

inline constexpr std::string_view kVoiceUsage =
    "usage: quorvi-voice OUT.wav [--range male|female|soprano] [--seconds S] [--rate HZ] "
    "[--seed N]";

struct VoiceCommand {
    std::string wavPath;
    VoiceSettings settings;  // defaults: female, 8 s, 44100 Hz, seed 1
    bool showHelp = false;
};

// Parses the arguments after the program name into command. Returns a one-line message for
// a malformed command line. Value ranges are left to synthesizeVoice().
std::optional<std::string> parseVoiceCommand(std::span<const std::string_view> args,
                                             VoiceCommand& command);

// Where the f0 track of wavPath goes: a trailing ".wav" (any case) becomes ".f0.csv";
// otherwise ".f0.csv" is appended.
std::string f0TrackPath(std::string_view wavPath);

}  // namespace qv::voice
