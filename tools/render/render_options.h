// The command line of quorvi-render.
//
// Everything that can be checked without the plug-in is checked here, so that a typo
// fails before a module is loaded or a file is touched. Parameter names and program
// numbers are checked later against the loaded plug-in.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::render {

inline constexpr int kDefaultBlockFrames = 512;
inline constexpr int kMaxBlockFrames = 65536;

struct ParameterSetting {
    std::string nameOrIndex;  // a host name or a decimal index, resolved by the host
    float value = 0.f;        // normalized 0..1
};

struct RenderOptions {
    std::string inputPath;
    std::string outputPath;
    std::string pluginPath;                  // empty: the default module
    int blockFrames = kDefaultBlockFrames;   // 1..kMaxBlockFrames
    std::optional<int> program;              // >= 0; the plug-in's range is checked later
    std::vector<ParameterSetting> settings;  // in command-line order
    std::string stateInPath;                 // empty: none; restored before the settings
    std::string stateOutPath;                // empty: none; never equal to outputPath
    std::string midiPath;                    // empty: none; a Standard MIDI File
    bool latencyCompensation = true;
    bool help = false;  // when set, nothing else is filled in
};

// Throws RenderError with a one-line reason. Accepts "--opt VALUE" and "--opt=VALUE";
// "--" ends the options. Allocates.
RenderOptions parseRenderOptions(int argc, const char* const* argv);

const char* renderUsage();

}  // namespace qv::render
