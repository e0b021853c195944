// Numbers are parsed with from_chars and must use the whole argument, so "512k", " 1" or
// "0.5x" are rejected instead of being read as a prefix.
#include "tools/render/render_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "tools/render/render_error.h"

namespace qv::render {
namespace {

// Turns the argument list into a RenderOptions, or throws at the first thing that does not fit.
// One pass looks for a help request, a second sorts arguments into options and operands, and the
// checks that need both output names come last. Each value goes through a small parser that checks
// its range as well as its form; the numeric ones share parseWhole, which also fails on numbers
// too large for the type. A repeated option overwrites its earlier value, except --set, which
// accumulates.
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
    // Zero and negative numbers parse as integers, so the range test is what rejects them; 65536
    // passes and 65537 does not.
    if (!parseWhole(text, frames) || frames < 1 || frames > kMaxBlockFrames) {
        throw RenderError("bad block size '" + std::string(text) + "' (1.." +
                          std::to_string(kMaxBlockFrames) + ")");
    }
    return frames;
}

int parseProgram(std::string_view text) {
    int program = 0;
    // There is no upper limit here because the number of programs is known only once the plug-in
    // is loaded; configure() checks it then.
    if (!parseWhole(text, program) || program < 0) {
        throw RenderError("bad program number '" + std::string(text) + "'");
    }
    return program;
}

// By name only: the second rename would silently replace the first.
bool sameFileName(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The comparison works on the text of the paths, so neither file has to exist yet: out.wav and
    // ./sub/../out.wav both normalise to the same absolute path.
    const fs::path absoluteA = fs::absolute(a, ec).lexically_normal();
    const fs::path absoluteB = fs::absolute(b, ec).lexically_normal();
    return absoluteA == absoluteB;
}

std::string parsePath(std::string_view option, std::string_view text) {
    if (text.empty()) {
        throw RenderError("empty " + std::string(option) + " path");
    }
    return std::string(text);
}

ParameterSetting parseSetting(std::string_view text) {
    // The first equals sign splits the text, so A=B=0.5 has the name A and the value B=0.5, which
    // then fails as a number. An equals sign at position 0 would mean an empty name.
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        throw RenderError("bad --set '" + std::string(text) + "' (NAME=VALUE)");
    }
    ParameterSetting setting;
    setting.nameOrIndex = std::string(text.substr(0, eq));
    const std::string_view valueText = text.substr(eq + 1);
    double value = 0.0;
    // from_chars accepts inf and nan as doubles. A nan would also slip through the range test
    // below, since both of its comparisons are false.
    if (!parseWhole(valueText, value) || !std::isfinite(value)) {
        throw RenderError("value of " + setting.nameOrIndex + " is not a number: '" +
                          std::string(valueText) + "'");
    }
    // Tested as a double, before narrowing: 1.00000001 is rejected here, although it would round
    // to exactly 1 as a float.
    if (value < 0.0 || value > 1.0) {
        throw RenderError("value of " + setting.nameOrIndex +
                          " is outside 0..1: " + std::string(valueText));
    }
    setting.value = static_cast<float>(value);
    return setting;
}

}  // namespace

// The block limit and default are spelled out in this text, so a change to kMaxBlockFrames or
// kDefaultBlockFrames has to be made here too.
const char* renderUsage() {
    return "usage: quorvi-render IN OUT [options]\n"
           "Renders IN (WAV or FLAC, mono or stereo) through the plug-in into OUT (stereo,\n"
           "32-bit float WAV for a WAV input, 24-bit FLAC for a FLAC input).\n"
           "\n"
           "  --plugin PATH       the VST 2.x module (default: $QUORVI_PLUGIN, else\n"
           "                      QuorviVoice.so next to this program)\n"
           "  --block N           samples per process call, 1..65536 (default 512)\n"
           "  --program N         factory program to select first\n"
           "  --state-in FILE     restore the plug-in's state from FILE (raw bytes as\n"
           "                      --state-out writes them), after --program and before\n"
           "                      --set, so that --set overrides values from the state\n"
           "  --set NAME=VALUE    set a parameter by host name or index to a normalized\n"
           "                      value 0..1; may be repeated, applied in order\n"
           "  --state-out FILE    save the plug-in's state to FILE once all of IN is\n"
           "                      rendered; FILE and OUT appear together or not at all\n"
           "  --midi FILE.mid     play a Standard MIDI File (format 0 or 1, metrical or\n"
           "                      SMPTE time) to the plug-in along with IN: note on/off,\n"
           "                      controllers and pitch bend, timed by the file's tempo\n"
           "                      map and rounded to the nearest sample, each sent before\n"
           "                      the process call of the block it falls in with its\n"
           "                      offset there; time 0 is the first sample of IN, also\n"
           "                      under latency compensation (MIDI keeps its place\n"
           "                      relative to the input, as in a DAW). Events at or after\n"
           "                      the end of IN are dropped.\n"
           "  --no-latency-comp   write the output as the plug-in delivers it instead of\n"
           "                      aligning it with the input\n"
           "  --help              show this text\n"
           "\n"
           "Exit status: 0 on success, 2 on any error (OUT and the --state-out FILE are\n"
           "then left as they were).\n";
}

RenderOptions parseRenderOptions(int argc, const char* const* argv) {
    // Help is looked for first so that it wins over errors elsewhere on the line: --block x --help
    // shows the help instead of rejecting x. The search stops at "--", after which --help is an
    // ordinary operand.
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
        // A lone "-" or an empty argument is shorter than two characters and counts as an operand.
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
        // Matched as a whole argument, so --no-latency-comp=1 falls through to the split below and
        // is rejected as unknown.
        if (arg == "--no-latency-comp") {
            options.latencyCompensation = false;
            continue;
        }
        std::string_view name = arg;
        std::string_view value;
        bool hasValue = false;
        // Splitting at the first equals sign keeps later ones in the value: --set=Mix=0.5 gives
        // --set and Mix=0.5, which parseSetting splits again.
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        const bool takesValue = name == "--plugin" || name == "--block" || name == "--program" ||
                                name == "--set" || name == "--state-in" || name == "--state-out" ||
                                name == "--midi";
        // Tested before a value is fetched, so a mistyped last option is reported as unknown and
        // not as lacking a value.
        if (!takesValue) {
            throw RenderError("unknown option " + std::string(name) + " (see --help)");
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                throw RenderError("option " + std::string(name) + " needs a value");
            }
            // The next argument is taken whatever it looks like, even with leading dashes, and
            // advancing i keeps it from being read again as an option or operand.
            value = argv[++i];
        }
        if (name == "--plugin") {
            options.pluginPath = parsePath(name, value);
        } else if (name == "--block") {
            options.blockFrames = parseBlockFrames(value);
        } else if (name == "--program") {
            options.program = parseProgram(value);
        } else if (name == "--state-in") {
            options.stateInPath = parsePath(name, value);
        } else if (name == "--state-out") {
            options.stateOutPath = parsePath(name, value);
        } else if (name == "--midi") {
            options.midiPath = parsePath(name, value);
        } else {
            // Only --set can reach this branch, because takesValue has admitted the name. An
            // option added to that list needs its own branch above, or its value would be parsed
            // as a setting.
            options.settings.push_back(parseSetting(value));
        }
    }
    if (operands.size() != 2) {
        throw RenderError("expected IN and OUT, got " + std::to_string(operands.size()) +
                          " file name(s) (see --help)");
    }
    options.inputPath = operands[0];
    options.outputPath = operands[1];
    // Checked after the loop because the options may come before or after OUT.
    if (!options.stateOutPath.empty() && sameFileName(options.stateOutPath, options.outputPath)) {
        throw RenderError("--state-out names OUT itself");
    }
    return options;
}

}  // namespace qv::render
