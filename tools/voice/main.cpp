// quorvi-voice: writes a synthetic singing voice and its ground-truth f0 track.
//     quorvi-voice OUT.wav [--range male|female|soprano] [--seconds S] [--rate HZ] [--seed N]
// gives OUT.wav (mono, 32-bit float) and OUT.f0.csv. Any error prints one line to stderr and
// exits with status 2, leaving no output file behind.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "tools/voice/cli_args.h"
#include "tools/voice/voice_files.h"
#include "tools/voice/voice_synth.h"

namespace {

constexpr int kFailureStatus = 2;

int fail(const std::string& message) {
    std::fprintf(stderr, "quorvi-voice: %s\n", message.c_str());
    return kFailureStatus;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    qv::voice::VoiceCommand command;
    if (const auto error = qv::voice::parseVoiceCommand(args, command)) {
        return fail(*error + " (" + std::string(qv::voice::kVoiceUsage) + ")");
    }
    if (command.showHelp) {
        std::printf("%s\n", qv::voice::kVoiceUsage.data());
        return 0;
    }
    try {
        const qv::voice::SynthVoice voice = qv::voice::synthesizeVoice(command.settings);
        if (const auto error = qv::voice::writeVoiceFiles(
                voice, command.wavPath, qv::voice::f0TrackPath(command.wavPath))) {
            return fail(*error);
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}
