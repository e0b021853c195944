// The per-user folder that holds the plug-in's files: the crash vault, the settings file
// and the diagnostics reports.
//
// It is $XDG_CONFIG_HOME/QuorviAudio, else $HOME/.config/QuorviAudio. With neither
// variable set to an absolute path there is no folder, and every file in it behaves as
// absent: nothing is written, nothing is read.
#pragma once

#include <string>

namespace qv {

// [any, not audio] The folder's path without a trailing "/", or empty when no folder can
// be determined, or, with create set, when it cannot be created (parents included).
// Reads the environment on every call, so a change of the variables takes effect at once.
// Allocates.
std::string userFolder(bool create);
// The same for the per-user data folder: $XDG_DATA_HOME/QuorviAudio, else
// $HOME/.local/share/QuorviAudio; where the companion updater is kept.
std::string userDataFolder(bool create);

}  // namespace qv
