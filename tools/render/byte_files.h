// Whole files as raw bytes: the plug-in state and MIDI files quorvi-render reads, and the
// state it writes.
//
// Threads: one thread. Allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::render {

// Larger files are refused rather than read: neither a state nor a MIDI file comes near
// this, and a device such as /dev/zero would otherwise be read until memory runs out.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// The whole content of path (may be empty). Throws RenderError with a reason naming
// what (e.g. "state file") and path if it cannot be read or exceeds kMaxFileBytes.
std::vector<std::uint8_t> readFileBytes(const std::string& path, const std::string& what);

// Writes all of bytes to fd and closes it. Throws RenderError naming path on failure;
// fd is closed either way.
void writeBytesAndClose(int fd, const std::uint8_t* bytes, std::size_t size,
                        const std::string& path);

}  // namespace qv::render
