/*
 * Assembles Standard MIDI File bytes in strings, from single numbers up to whole files. Number
 * encoders feed the chunk and event builders, and their results are joined by plain concatenation.
 * The chunk builder measures its body, so its lengths are true; the malformed files that need a
 * false length write the chunk head by hand. Values are not checked, which lets the same helpers
 * produce both correct and broken input. No state is kept between calls.
 */
#include "tests/render/smf_builder.h"

namespace qv::render::test {

// The lowest seven bits go last without the top bit, and each higher group is put in front with
// 0x80 set to say that more follows. For 300 the last byte is 0x2C and the rest, 2, becomes 0x82,
// giving 82 2C. The first byte is made before the loop, so 0 still yields one byte.
std::string vlq(std::uint32_t value) {
    std::string out(1, static_cast<char>(value & 0x7F));
    for (value >>= 7; value != 0; value >>= 7) {
        out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    }
    return out;
}

// Unlike a plain string literal, the list can hold zeros anywhere without cutting the result
// short.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// 600 in four bytes gives 00 00 02 58. Bits above byteCount bytes are dropped silently, so the
// caller must choose a width that fits.
std::string bigEndian(std::uint32_t value, int byteCount) {
    std::string out;
    for (int i = byteCount - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return out;
}

std::string chunk(const std::string& type, const std::string& body) {
    return type + bigEndian(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// The track count is written as given and not compared with the tracks that follow, so a test can
// declare three and append two.
std::string header(int format, int trackCount, int division) {
    return chunk("MThd", bigEndian(static_cast<std::uint32_t>(format), 2) +
                             bigEndian(static_cast<std::uint32_t>(trackCount), 2) +
                             bigEndian(static_cast<std::uint32_t>(division), 2));
}

// The 0x03 is the length of the data and must agree with the three bytes written after it. 500000
// microseconds at delta 0 give 00 FF 51 03 07 A1 20.
std::string tempoEvent(std::uint32_t delta, std::uint32_t microsecondsPerQuarter) {
    return vlq(delta) + bytes({0xFF, 0x51, 0x03}) + bigEndian(microsecondsPerQuarter, 3);
}

std::string endOfTrack(std::uint32_t delta) {
    return vlq(delta) + bytes({0xFF, 0x2F, 0x00});
}

}  // namespace qv::render::test

namespace qv::render::test {

std::vector<MalformedSmf> malformedMidiFiles() {
    // This note and the track built from it are well formed, so a file that uses them is refused
    // for its named defect and not for something else.
    const std::string note = vlq(0) + bytes({0x90, 0x3C, 0x64});
    const std::string track = chunk("MTrk", note + endOfTrack());
    // The header and chunk length are correct here, which puts the defect inside the body. No
    // end-of-track event is added.
    const auto withTrack = [&](const std::string& body) {
        return header(0, 1, 96) + chunk("MTrk", body);
    };
    // Four bytes with the continuation bit set and then a fifth, one more than the format's limit
    // of four.
    const std::string fiveByteVlq = bytes({0x81, 0x81, 0x81, 0x81, 0x00});
    // Some defects lie in the numbers. The header is 14 bytes long, so cutting it to 11 leaves
    // half of its 6-byte body. In an SMPTE division the high byte is a negative frame rate: 0xE9
    // is -23, which is not a valid rate, while 0xE7 is the valid -25 but comes with 0 ticks. The
    // unknown chunk claims 9 bytes and has 3.
    return {
        {"empty file", ""},
        {"not a MIDI file", "RIFF\x24\0\0\0WAVEfmt "},
        {"header chunk cut short", header(0, 1, 96).substr(0, 11)},
        {"header length below 6", chunk("MThd", bytes({0, 0, 0, 1})) + track},
        {"header length past the end", "MThd" + bigEndian(600, 4) + bytes({0, 0, 0, 1, 0, 96})},
        {"format 2", header(2, 1, 96) + track},
        {"format 0 with two tracks", header(0, 2, 96) + track + track},
        {"no tracks", header(1, 0, 96)},
        {"division of 0", header(0, 1, 0) + track},
        {"SMPTE rate 23", header(0, 1, 0xE928) + track},
        {"SMPTE 0 ticks per frame", header(0, 1, 0xE700) + track},
        {"fewer tracks than declared", header(1, 3, 96) + track + track},
        {"track length past the end", header(0, 1, 96) + "MTrk" + bigEndian(100, 4) + note},
        {"chunk head cut short", header(1, 2, 96) + track + "MTr"},
        {"unknown chunk past the end", header(0, 1, 96) + "XFIH" + bigEndian(9, 4) + "abc"},
        {"delta time of five bytes", withTrack(fiveByteVlq + bytes({0x90, 0x3C, 0x64}))},
        {"delta time cut by the chunk end", withTrack(note + bytes({0x81}))},
        {"data byte without a status", withTrack(vlq(0) + bytes({0x3C, 0x64}))},
        {"note event cut by the chunk end", withTrack(vlq(0) + bytes({0x90, 0x3C}))},
        {"status in a data byte", withTrack(vlq(0) + bytes({0x90, 0x3C, 0x91, 0x40}))},
        {"undefined status byte", withTrack(vlq(0) + bytes({0xF4}))},
        {"meta length past the chunk end", withTrack(vlq(0) + bytes({0xFF, 0x01, 0x20, 'a'}))},
        {"meta length of five bytes", withTrack(vlq(0) + bytes({0xFF, 0x01}) + fiveByteVlq)},
        {"sysex length past the chunk end", withTrack(vlq(0) + bytes({0xF0, 0x05, 0x7E}))},
        {"tempo of two bytes", withTrack(vlq(0) + bytes({0xFF, 0x51, 0x02, 0x07, 0xA1}))},
        {"tempo of 0", withTrack(tempoEvent(0, 0) + note)},
    };
}

}  // namespace qv::render::test
