// Numbers are parsed with from_chars and must use the whole argument, so "512k", " 1" or
// "0.5x" are rejected instead of being read as a prefix.
#include "tools/render/render_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "tools/render/render_error.h"

namespace qv::render {
namespace {

template <typename T>
bool parseWhole(std::string_view text, T& out) {
    if (text.empty() || text.front() == '+') {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

int parseBlockFrames(std::string_view text) {
    int frames = 0;
    if (!parseWhole(text, frames) || frames < 1 || frames > kMaxBlockFrames) {
        throw RenderError("bad block size '" + std::string(text) + "' (1.." +
                          std::to_string(kMaxBlockFrames) + ")");
    }
    return frames;
}

int parseProgram(std::string_view text) {
    int program = 0;
    if (!parseWhole(text, program) || program < 0) {
        throw RenderError("bad program number '" + std::string(text) + "'");
    }
    return program;
}

ParameterSetting parseSetting(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        throw RenderError("bad --set '" + std::string(text) + "' (NAME=VALUE)");
    }
    ParameterSetting setting;
    setting.nameOrIndex = std::string(text.substr(0, eq));
    const std::string_view valueText = text.substr(eq + 1);
    double value = 0.0;
    if (!parseWhole(valueText, value) || !std::isfinite(value)) {
        throw RenderError("value of " + setting.nameOrIndex + " is not a number: '" +
                          std::string(valueText) + "'");
    }
    if (value < 0.0 || value > 1.0) {
        throw RenderError("value of " + setting.nameOrIndex +
                          " is outside 0..1: " + std::string(valueText));
    }
    setting.value = static_cast<float>(value);
    return setting;
}

}  // namespace

const char* renderUsage() {
    return "usage: quorvi-render IN OUT [options]\n"
           "Renders IN (WAV or FLAC, mono or stereo) through the plug-in into OUT (stereo,\n"
           "32-bit float WAV for a WAV input, 24-bit FLAC for a FLAC input).\n"
           "\n"
           "  --plugin PATH       the VST 2.x module (default: $QUORVI_PLUGIN, else\n"
           "                      QuorviVoice.so next to this program)\n"
           "  --block N           samples per process call, 1..65536 (default 512)\n"
           "  --program N         factory program to select first\n"
           "  --set NAME=VALUE    set a parameter by host name or index to a normalized\n"
           "                      value 0..1; may be repeated, applied in order\n"
           "  --no-latency-comp   write the output as the plug-in delivers it instead of\n"
           "                      aligning it with the input\n"
           "  --help              show this text\n"
           "\n"
           "Exit status: 0 on success, 2 on any error (OUT is then left as it was).\n";
}

RenderOptions parseRenderOptions(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            break;
        }
        if (arg == "--help" || arg == "-h") {
            RenderOptions help;
            help.help = true;
            return help;
        }
    }

    RenderOptions options;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.emplace_back(arg);
            continue;
        }
        if (arg[1] != '-') {
            throw RenderError("unknown option " + std::string(arg) + " (see --help)");
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--no-latency-comp") {
            options.latencyCompensation = false;
            continue;
        }
        std::string_view name = arg;
        std::string_view value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        const bool takesValue =
            name == "--plugin" || name == "--block" || name == "--program" || name == "--set";
        if (!takesValue) {
            throw RenderError("unknown option " + std::string(name) + " (see --help)");
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                throw RenderError("option " + std::string(name) + " needs a value");
            }
            value = argv[++i];
        }
        if (name == "--plugin") {
            if (value.empty()) {
                throw RenderError("empty --plugin path");
            }
            options.pluginPath = std::string(value);
        } else if (name == "--block") {
            options.blockFrames = parseBlockFrames(value);
        } else if (name == "--program") {
            options.program = parseProgram(value);
        } else {
            options.settings.push_back(parseSetting(value));
        }
    }
    if (operands.size() != 2) {
        throw RenderError("expected IN and OUT, got " + std::to_string(operands.size()) +
                          " file name(s) (see --help)");
    }
    options.inputPath = operands[0];
    options.outputPath = operands[1];
    return options;
}

}  // namespace qv::render
