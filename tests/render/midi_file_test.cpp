// The SMF reader on files built byte by byte: what it keeps, the times it gives through
// the tempo map, and that malformed input ends in an error and nothing worse.
#include "tools/render/midi_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/render/smf_builder.h"
#include "tools/render/render_error.h"

namespace qv::render {
namespace {

using test::bytes;
using test::chunk;
using test::endOfTrack;
using test::header;
using test::tempoEvent;
using test::vlq;

// The size is passed along because the files contain zero bytes, which must not end them early.
MidiFile parse(const std::string& file) {
    return parseMidiFile(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
}

// The bytes are held as int so that a failed comparison prints numbers and not characters.
struct Expected {
    std::int64_t tick;
    double timeSeconds;
    int status, data1, data2;
};

void expectEvents(const MidiFile& midi, const std::vector<Expected>& expected) {
    // Fatal, because the loop below indexes both lists by the expected size. It leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(midi.events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        const MidiFileEvent& e = midi.events[i];
        EXPECT_EQ(e.tick, expected[i].tick);
        EXPECT_NEAR(e.timeSeconds, expected[i].timeSeconds, 1e-12);
        EXPECT_EQ(e.status, expected[i].status);
        EXPECT_EQ(e.data1, expected[i].data1);
        EXPECT_EQ(e.data2, expected[i].data2);
    }
}

// A note-on with velocity 0 must stay a note-on, as event 15 with status 0x90 shows. The running
// status is followed across a meta event and across an 0xF7 block: the last event has no status
// byte and takes 0x81 from before that block. Its delta of 200 needs two bytes, and 20 + 200 gives
// tick 220.
TEST(MidiFile, KeepsNotesControllersAndBendsThroughRunningStatusSysexAndMeta) {
    const std::string track = vlq(0) + bytes({0xFF, 0x01, 0x05, 'h', 'e', 'l', 'l', 'o'}) + vlq(0) +
                              bytes({0xF0, 0x03, 0x7E, 0x01, 0xF7}) +     //
                              vlq(0) + bytes({0x90, 0x3C, 0x64}) +        //
                              vlq(10) + bytes({0x3E, 0x50}) +             // running
                              vlq(0) + bytes({0xFF, 0x01, 0x01, 'x'}) +   //
                              vlq(5) + bytes({0x40, 0x00}) +              // running across a meta
                              vlq(0) + bytes({0xC0, 0x05}) +              // program change: dropped
                              vlq(0) + bytes({0x07}) +                    // running, one data byte
                              vlq(0) + bytes({0xB0, 0x07, 0x64}) +        //
                              vlq(0) + bytes({0xA0, 0x3C, 0x10}) +        // dropped
                              vlq(0) + bytes({0xD0, 0x20}) +              // dropped
                              vlq(3) + bytes({0xE1, 0x00, 0x40}) +        //
                              vlq(2) + bytes({0x81, 0x3C, 0x00}) +        //
                              vlq(0) + bytes({0xF7, 0x02, 0x01, 0x02}) +  //
                              vlq(200) + bytes({0x3C, 0x7F}) + endOfTrack();
    const MidiFile midi = parse(header(0, 1, 100) + chunk("MTrk", track));

    EXPECT_EQ(midi.format, 0);
    EXPECT_EQ(midi.trackCount, 1);
    // 100 ticks per quarter at the default 0.5 s per quarter: 5 ms per tick.
    expectEvents(midi, {
                           {0, 0.0, 0x90, 0x3C, 0x64},
                           {10, 0.050, 0x90, 0x3E, 0x50},
                           {15, 0.075, 0x90, 0x40, 0x00},
                           {15, 0.075, 0xB0, 0x07, 0x64},
                           {18, 0.090, 0xE1, 0x00, 0x40},
                           {20, 0.100, 0x81, 0x3C, 0x00},
                           {220, 1.100, 0x81, 0x3C, 0x7F},
                       });
}

TEST(MidiFile, TempoMapOfTrackZeroTimesEveryTrackAndEqualTicksKeepTrackOrder) {
    // 480 ticks per quarter: 0.5 s per quarter, from tick 960 (1.0 s) 0.4 s, from tick
    // 1440 (1.4 s) 1.0 s.
    const std::string tempoTrack = tempoEvent(0, 500000) + vlq(0) +
                                   bytes({0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}) +
                                   tempoEvent(960, 400000) + vlq(0) + bytes({0xB0, 0x01, 0x01}) +
                                   tempoEvent(480, 1000000) + endOfTrack();
    // The trailing numbers are the absolute ticks that the deltas add up to. The second event
    // falls on tick 960, exactly where the tempo changes and where the other two tracks have an
    // event too.
    const std::string notes = vlq(240) + bytes({0x90, 0x40, 0x60}) +  // 240
                              vlq(720) + bytes({0x80, 0x40, 0x00}) +  // 960
                              vlq(240) + bytes({0x90, 0x41, 0x60}) +  // 1200
                              vlq(241) + bytes({0x80, 0x41, 0x00}) +  // 1441
                              vlq(959) + bytes({0xE0, 0x00, 0x50}) +  // 2400
                              endOfTrack();
    // This controller also falls on tick 960. It must come after the note-off of the track before
    // it, so ties follow the order of the tracks and not the kind of event.
    const std::string more = vlq(960) + bytes({0xB2, 0x40, 0x7F}) + endOfTrack();
    const MidiFile midi = parse(header(1, 3, 480) + chunk("MTrk", tempoTrack) +
                                chunk("MTrk", notes) + chunk("MTrk", more));

    EXPECT_EQ(midi.format, 1);
    EXPECT_EQ(midi.trackCount, 3);
    expectEvents(midi, {
                           {240, 0.25, 0x90, 0x40, 0x60},
                           {960, 1.0, 0xB0, 0x01, 0x01},  // track 0 first
                           {960, 1.0, 0x80, 0x40, 0x00},
                           {960, 1.0, 0xB2, 0x40, 0x7F},
                           {1200, 1.2, 0x90, 0x41, 0x60},
                           {1441, 1.4 + 1.0 / 480, 0x80, 0x41, 0x00},
                           {2400, 1.4 + 2.0, 0xE0, 0x00, 0x50},
                       });
}

// The high byte of the division is the negated frame rate and the low byte the ticks per frame:
// 0xE7 is -25 and 0x28 is 40, so a tick lasts 1 ms and tick 500 falls at 0.5 s.
TEST(MidiFile, SmpteDivisionCountsFixedFractionsOfASecondAndIgnoresTempo) {
    struct Case {
        int division;
        double secondsPerTick;
    };
    const std::vector<Case> cases = {
        {0xE728, 1.0 / (25 * 40)},          // 25 frames/s, 40 ticks per frame
        {0xE850, 1.0 / (24 * 80)},          // 24 frames/s, 80 ticks per frame
        {0xE264, 1.0 / (30 * 100)},         // 30 frames/s, 100 ticks per frame
        {0xE30A, 1001.0 / (30000.0 * 10)},  // 29.97 frames/s, 10 ticks per frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.division);
        // The tempo event would change the time of the note if it were applied, so a match shows
        // that it is ignored.
        const std::string track =
            tempoEvent(0, 250000) + vlq(500) + bytes({0x90, 0x3C, 0x64}) + endOfTrack();
        const MidiFile midi = parse(header(0, 1, c.division) + chunk("MTrk", track));
        expectEvents(midi, {{500, 500 * c.secondsPerTick, 0x90, 0x3C, 0x64}});
    }
}

// The header declares two tracks and 96 ticks per quarter, so each note at tick 96 falls at 0.5 s.
// The bytes after the end of the second track must not be read as an event, and the third track
// must not add a note.
TEST(MidiFile, ToleratesUnknownChunksLongHeadersAndTracksWithoutAnEnd) {
    const std::string note = vlq(96) + bytes({0x90, 0x3C, 0x64});
    const std::string longHeader =
        chunk("MThd", bytes({0, 1, 0, 2, 0, 96, 0xAA, 0xBB}));  // two bytes to skip
    // The unknown chunk stands between the header and the first track, so the reader must use its
    // length to step over it, and it must not count as a track.
    const std::string file = longHeader + chunk("XFIH", "anything") +
                             chunk("MTrk", note) +  // no end of track
                             chunk("MTrk", note + endOfTrack() + bytes({0x00, 0x3C})) +
                             chunk("MTrk", note);  // past the declared track count
    const MidiFile midi = parse(file);

    EXPECT_EQ(midi.trackCount, 2);
    expectEvents(midi, {{96, 0.5, 0x90, 0x3C, 0x64}, {96, 0.5, 0x90, 0x3C, 0x64}});
}

// Every refusal has to be a RenderError with a message of one line that is not empty. An exception
// of another type is not caught here and fails the test.
TEST(MidiFile, RefusesMalformedFilesWithAReason) {
    for (const test::MalformedSmf& c : test::malformedMidiFiles()) {
        SCOPED_TRACE(c.what);
        try {
            parse(c.file);
            ADD_FAILURE() << "accepted";
        } catch (const RenderError& e) {
            EXPECT_STRNE(e.what(), "");
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

TEST(MidiFile, EveryTruncationAndByteCorruptionEndsInAnErrorOrAParse) {
    // Covers the parts where a reader could run past the end: a meta event, running status, a
    // sysex with a length, and a delta of 0x4000, the smallest that needs three bytes. Each copy
    // of the track yields three events, hence six from two tracks.
    const std::string track = tempoEvent(0, 400000) + vlq(0) + bytes({0x90, 0x3C, 0x64}) +
                              vlq(300) + bytes({0x3C, 0x00}) + vlq(0) +
                              bytes({0xF0, 0x02, 0x01, 0xF7}) + vlq(0x4000) +
                              bytes({0xE0, 0x00, 0x40}) + endOfTrack();
    const std::string file = header(1, 2, 96) + chunk("MTrk", track) + chunk("MTrk", track);
    ASSERT_EQ(parse(file).events.size(), 6u);

    int refused = 0;
    int attempts = 0;
    // Counts each input and each refusal. An input that parses must still give times that never go
    // backwards, and an exception other than RenderError would escape and fail the test.
    const auto attempt = [&](const std::string& bytesToParse) {
        ++attempts;
        try {
            const MidiFile midi = parse(bytesToParse);
            for (std::size_t i = 1; i < midi.events.size(); ++i) {
                ASSERT_LE(midi.events[i - 1].timeSeconds, midi.events[i].timeSeconds);
            }
        } catch (const RenderError&) {
            ++refused;
        }
    };
    // Runs through every shorter length, from no bytes at all to one byte missing, and leaves out
    // the complete file, which does parse.
    for (std::size_t size = 0; size < file.size(); ++size) {
        attempt(file.substr(0, size));
    }
    // Every cut into a chunk that the header announces must be noticed.
    EXPECT_EQ(refused, attempts);
    for (std::size_t at = 0; at < file.size(); ++at) {
        // The two edges of the seven-bit data range and the two edges of the range with the high
        // bit set. These turn data into status bytes and back, and make lengths run on or end too
        // soon. Some results are still valid files, so a parse is allowed here.
        for (int value : {0x00, 0x7F, 0x80, 0xFF}) {
            std::string corrupt = file;
            corrupt[at] = static_cast<char>(value);
            attempt(corrupt);
        }
    }
    // The truncations alone account for as many refusals as the file has bytes, so a larger count
    // shows that at least one corrupted file was refused as well.
    EXPECT_GT(refused, static_cast<int>(file.size()));
}

}  // namespace
}  // namespace qv::render
