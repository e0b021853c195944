// User preset files (".qvp"): the current sound as a small line-oriented text file that the
// user saves and loads through the editor, in any project or host.
//
// [ui] Everything here runs on the host's UI thread and allocates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/instance.h"

namespace qv {

// The file's text: the tag line, "Name=", "Program=" and one "P<i>=<value>" line per
// parameter with 6 decimals. Plain ASCII in the classic locale whatever the process locale.
std::string presetText(const Instance& plugin);

// Writes presetText to path through a temporary file in the same folder that then replaces
// path, so a failed save leaves an existing file as it was. False on any failure. Changes
// nothing in the instance.
bool savePresetFile(const std::string& path, const Instance& plugin);

// Applies a preset text: name (at most 63 characters), program number and the parameter
// values as read, unclamped, a non-finite value as 0; lines it does not know are ignored,
// in any order. Then invalidates the editor's cached layers, raises parametersChanged and
// asks for a repaint. Selects no program and leaves the engine settings alone. Always true.
bool loadPresetText(Instance& plugin, std::string_view text);
// The same for a file; false, with nothing changed, when it cannot be opened.
bool loadPresetFile(Instance& plugin, const std::string& path);

// "<user folder>/Presets"; made (with the user folder) when create is set. Empty when no
// user folder can be found, or create is set and the folder could not be made.
std::string presetsFolder(bool create);

// A path in folder that no file takes yet: "<name>.qvp", else "<name> 2.qvp", "<name> 3.qvp"
// and so on, the program name made fit for a file name ('/' and control characters become
// '_', an empty name "Preset").
std::string unusedPresetPath(const std::string& folder, std::string_view programName);

// The folder's "*.qvp" files as full paths, ordered by name ignoring ASCII case; empty when
// the folder cannot be read.
std::vector<std::string> presetFilesIn(const std::string& folder);

}  // namespace qv
