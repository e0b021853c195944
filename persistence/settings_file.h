// The per-user settings file, <user folder>/settings.ini, which the user or an installer
// edits by hand; the plug-in only reads it.
//
// The classic initialisation-file format: "[Section]" lines, "key = value" lines below
// them, lines starting with ';' or '#' ignored. Section and key names compare without
// regard to ASCII case, blanks around names and values are dropped, and when a key
// appears twice in a section the first one counts. A section that appears twice adds its
// keys to the first: a user who appends "[Updates]" with "AutoCheck=0" to a file that
// already has an "[Updates]" section gets what the appended line says. CRLF line ends and
// a UTF-8 byte-order mark, as Windows editors write them, are accepted.
//
// The file is read once per process, at the first lookup, and kept: instances made later
// see the same values. No file, or no per-user folder, gives every key its default.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// [any, not audio] The settings file's path, or empty without a per-user folder. Creates
// nothing. Allocates.
std::string settingsPath();

// [any, not audio] The value's leading decimal number (an optional sign, then digits;
// none reads as 0, out-of-range values saturate); fallback when the key is missing or
// its value is empty. Allocates.
int readSettingInt(std::string_view section, std::string_view key, int fallback);

// [any, not audio] The value, or fallback when the key is missing or its value is empty;
// either cut to at most limit characters. Allocates.
std::string readSettingText(std::string_view section, std::string_view key,
                            std::string_view fallback, std::size_t limit);

// [any, not audio] Whether the update checker may go to the network by itself: on unless
// the user wrote "AutoCheck=0" (or any other value that reads as 0) under "[Updates]".
bool automaticUpdateCheck();

// Only tests call this: forgets the values read, so the next lookup reads the file again.
void reloadSettingsForTests();

}  // namespace qv
