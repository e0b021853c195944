// Standard MIDI Files built byte by byte in the tests, so that each test shows exactly
// what the reader gets, malformed files included.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace qv::render::test {

// value <= 0x0FFFFFFF as a variable-length number.
std::string vlq(std::uint32_t value);
std::string bytes(std::initializer_list<int> values);  // each 0..255
std::string bigEndian(std::uint32_t value, int byteCount);

// A chunk: four-character type, 32-bit length, body.
std::string chunk(const std::string& type, const std::string& body);
// An MThd chunk with the usual 6-byte body. division: ticks per quarter note, or the
// raw 16-bit SMPTE word.
std::string header(int format, int trackCount, int division);

// Track body pieces, each starting with its delta time.
std::string tempoEvent(std::uint32_t delta, std::uint32_t microsecondsPerQuarter);
std::string endOfTrack(std::uint32_t delta = 0);

}  // namespace qv::render::test

#include <vector>

namespace qv::render::test {

// Files the reader must refuse, each with what is wrong with it.
struct MalformedSmf {
    const char* what;
    std::string file;
};
std::vector<MalformedSmf> malformedMidiFiles();

}  // namespace qv::render::test
