// The crash vault: one file per user that keeps the last state text an editor wrote, so
// that RECOVER can bring back tweaks a crashed or unsaved host session lost. All instances
// in all processes share it; the most recent write is the one that counts.
//
// The file is <user folder>/CrashVault/<key>_session.chnk and holds exactly the bytes of
// the text, nothing before or after. A write never touches the vault in place: the text
// goes into a temporary file beside it ("<key>_session.chnk." and six random characters),
// is flushed to the disk and then renamed over the vault. A reader, a second writer or a
// crash at any moment therefore sees either the old text or the new one whole, never a
// torn or mixed file. A writer killed between creating and renaming its temporary file
// leaves that file behind; it is never read as the vault, and a later write removes such
// leftovers once they are more than a minute old. Being made by mkostemp, the vault is
// readable by its owner only, as a copy of someone's session should be.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// [ui] The vault's path for a key, its folders created; empty when there is no per-user
// folder or a folder cannot be created. Allocates.
std::string crashVaultPath(std::string_view key);

// [ui] Replaces the vault's content with text. False when key or text is empty, when
// there is no vault path, or when the text could not be written whole, in which case the
// vault is as it was. Waits for the disk (fsync), so it may take milliseconds. Allocates.
bool writeCrashVault(std::string_view key, std::string_view text);

// [ui] True when the vault is a file of more than 16 bytes. Allocates.
bool crashVaultExists(std::string_view key);

// [ui] The vault's whole content, or empty when it cannot be read. Allocates.
std::string readCrashVault(std::string_view key);

}  // namespace qv
