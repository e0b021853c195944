// Writing a synthetic voice to disk: the audio as a mono 32-bit float WAV and the f0 track
// as CSV beside it. Both files are written to temporaries in the destination folder and
// renamed into place, so a failure never leaves a truncated file under the final name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/voice/voice_synth.h"

namespace qv::voice {

// The f0 track as text: "time_s,f0_hz,voiced", then one "0.005,220.123456,1" line per frame,
// '.' decimals whatever the locale. Allocates.
std::string f0TrackCsv(const std::vector<F0Frame>& frames);

// Writes wavPath and csvPath. Returns a one-line message on failure, after removing its
// temporaries; on success both files are complete. Allocates; does file I/O.
std::optional<std::string> writeVoiceFiles(const SynthVoice& voice, const std::string& wavPath,
                                           const std::string& csvPath);

}  // namespace qv::voice
