// --midi end to end: SMF files written here, rendered through the event recorder, and
// the recorder's log compared with positions computed from the file's own numbers.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/render/render_test_support.h"
#include "tests/render/smf_builder.h"

namespace qv::render::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRateHz = 44100;
// Passed to the tool as --block and used by expectedLog to compute block starts, so the two cannot
// drift apart.
constexpr int kBlock = 100;

struct LoggedEvent {
    long blockStart, delta;
    int status, data1, data2;
    bool operator==(const LoggedEvent&) const = default;
};

// gtest uses this operator to print events when a comparison fails.
std::ostream& operator<<(std::ostream& out, const LoggedEvent& e) {
    return out << e.blockStart << " " << e.delta << " " << e.status << " " << e.data1 << " "
               << e.data2;
}

// The MIDI lines of the recorder's log (those that start with a digit).
std::vector<LoggedEvent> loggedEvents(const std::string& log) {
    std::vector<LoggedEvent> events;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] < '0' || line[0] > '9')
            continue;
        // The braces zero the fields, so a line that is cut short yields zeros instead of
        // indeterminate values.
        LoggedEvent e{};
        std::istringstream(line) >> e.blockStart >> e.delta >> e.status >> e.data1 >> e.data2;
        events.push_back(e);
    }
    return events;
}

// A tempo that holds from this absolute tick on. Lists must be in ascending tick order, because
// secondsAt stops at the first later entry.
struct Tempo {
    long tick;
    double microsecondsPerQuarter;
};

// Seconds at tick: whole tempo segments before it, then the part of the current one.
double secondsAt(long tick, int ticksPerQuarter, const std::vector<Tempo>& tempoMap) {
    double seconds = 0.0;
    long segmentStart = 0;
    // Standard MIDI files run at 500000 microseconds per quarter until the first tempo event,
    // which matters when the map does not start at tick 0.
    double usPerQuarter = 500000.0;
    for (const Tempo& t : tempoMap) {
        if (t.tick > tick)
            break;
        // Closes the segment before t at its old tempo. With 96 ticks per quarter and 600000 from
        // tick 48, tick 50 gives 48 * 0.5 / 96 = 0.25 s here, and the return adds 2 * 0.6 / 96 =
        // 0.0125 s.
        seconds += (t.tick - segmentStart) * usPerQuarter / 1e6 / ticksPerQuarter;
        segmentStart = t.tick;
        usPerQuarter = t.microsecondsPerQuarter;
    }
    return seconds + (tick - segmentStart) * usPerQuarter / 1e6 / ticksPerQuarter;
}

struct Note {
    long tick;
    int status, data1, data2;
};

// Where the recorder must see each note: in the block that holds its sample, at its
// offset, for notes before the end of the input.
std::vector<LoggedEvent> expectedLog(const std::vector<Note>& notes, int ticksPerQuarter,
                                     const std::vector<Tempo>& tempoMap, long inputFrames) {
    std::vector<LoggedEvent> expected;
    for (const Note& n : notes) {
        const long position = std::lround(secondsAt(n.tick, ticksPerQuarter, tempoMap) * kRateHz);
        // The last sample is inputFrames - 1, so a note that rounds to inputFrames itself is
        // already outside.
        if (position < inputFrames) {
            // Integer division cuts down to the block start: position 61832 gives block 61800 and
            // offset 32.
            expected.push_back(
                {position / kBlock * kBlock, position % kBlock, n.status, n.data1, n.data2});
        }
    }
    return expected;
}

// A track body of the notes (ascending ticks), with explicit status bytes.
std::string noteTrack(const std::vector<Note>& notes) {
    std::string body;
    // The file stores distances between events, so tick remembers the previous one. A descending
    // tick would make the difference negative and wrap in the cast.
    long tick = 0;
    for (const Note& n : notes) {
        body +=
            vlq(static_cast<std::uint32_t>(n.tick - tick)) + bytes({n.status, n.data1, n.data2});
        tick = n.tick;
    }
    return body + endOfTrack();
}

class RenderMidi : public ::testing::Test {
protected:
    // Latency goes to the recorder through the environment, not to the tool as an option. A
    // non-empty latency text is needed only by the recorder; "0" leaves the audio undelayed.
    RunResult render(const std::string& midiFile, std::vector<std::string> extraArgs = {},
                     const std::string& latency = "0") {
        std::vector<std::string> args = {
            dir.file("in.wav"), dir.file("out.wav"),    "--plugin", QV_RECORDER_PATH,
            "--block",          std::to_string(kBlock), "--midi",   midiFile};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        // Clears the log of an earlier run, so log() afterwards can show only this run's events.
        // Removing a file that is not there is no error.
        fs::remove(dir.file("log"));
        return runRender(args, nullptr,
                         {"QV_RECORDER_LOG=" + dir.file("log"), "QV_RECORDER_LATENCY=" + latency});
    }
    // Reads the log of the latest render, so call it before the next one.
    std::vector<LoggedEvent> log() const { return loggedEvents(readText(dir.file("log"))); }
    void writeInput(long frames) {
        writeAudio(dir.file("in.wav"), makeTone(1, frames, kRateHz, 0.3f),
                   SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    }

    ScratchDir dir;
};

TEST_F(RenderMidi, FormatOneTempoMapPlacesEveryEventInItsBlockWhateverTheLatency) {
    // Six seconds hold every note but the last: tick 4250 falls at 5.43 s, tick 9000 at 8.4 s.
    const long frames = 6 * kRateHz;
    writeInput(frames);
    const int ppq = 480;
    // 0.5 s per quarter, then 0.4 s from tick 960 (1.0 s), 1.0 s from tick 1440 (1.4 s),
    // 0.3 s from tick 3000 (4.65 s).
    const std::vector<Tempo> tempoMap = {
        {0, 500000}, {960, 400000}, {1440, 1000000}, {3000, 300000}};
    // Event times here are distances from the previous event, while tempoMap holds absolute ticks:
    // 960 + 480 = 1440, and 1440 + 1560 = 3000. The track name between the tempo events has to be
    // skipped without disturbing the timing.
    const std::string tempoTrack = tempoEvent(0, 500000) + vlq(0) +
                                   bytes({0xFF, 0x03, 0x04, 'm', 'a', 'p', '!'}) +
                                   tempoEvent(960, 400000) + tempoEvent(480, 1000000) +
                                   tempoEvent(1560, 300000) + endOfTrack();
    const std::vector<Note> notes = {
        {0, 0x90, 60, 100},  {1, 0x90, 62, 90},      {100, 0xB0, 7, 64},
        {240, 0x80, 60, 0},  {959, 0xE0, 0, 80},     {960, 0x90, 64, 100},
        {961, 0x80, 62, 0},  {1200, 0xB3, 1, 127},   {1440, 0x93, 67, 1},
        {1441, 0x83, 67, 0}, {2000, 0xE3, 127, 127}, {2999, 0x90, 70, 5},
        {3000, 0x80, 70, 0}, {4000, 0x90, 72, 50},   {4250, 0x80, 72, 0},
        {9000, 0x80, 64, 0},  // past the end of the input: dropped
    };
    // Each tick here must occur exactly once in notes, or the merge below would lose or repeat the
    // event.
    const std::vector<Note> more = {{960, 0xB1, 64, 127}, {2999, 0xB1, 64, 0}};
    // Notes of a third track at ticks shared with the second come after its events.
    std::vector<Note> all;
    for (const Note& n : notes) {
        all.push_back(n);
        for (const Note& m : more) {
            if (m.tick == n.tick)
                all.push_back(m);
        }
    }
    // Format 1 with three tracks in this order: tempo, notes, more. The order decides which event
    // comes first on a shared tick.
    writeText(dir.file("map.mid"), header(1, 3, ppq) + chunk("MTrk", tempoTrack) +
                                       chunk("MTrk", noteTrack(notes)) +
                                       chunk("MTrk", noteTrack(more)));
    const std::vector<LoggedEvent> expected = expectedLog(all, ppq, tempoMap, frames);
    ASSERT_EQ(expected.size(), all.size() - 1);
    // These two literals were worked out apart from secondsAt and check it. The index counts the
    // extra event merged in at tick 960, so tick 1200 is entry 8 and not 7.
    ASSERT_EQ(expected[8], (LoggedEvent{52900, 20, 0xB3, 1, 127}));  // tick 1200: 1.2 s
    ASSERT_EQ(expected[10], (LoggedEvent{61800, 32, 0x83, 67, 0}));  // tick 1441: 61831.875

    // Latency moves the output, not the MIDI against the input.
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"0", {}}, {"37", {}}, {"137", {}}, {"37", {"--no-latency-comp"}}};
    // 37 is shorter than a block and 137 longer than one, so the delay is tested within a block
    // and across a block edge. All runs must log the same list.
    for (const auto& [latency, extra] : runs) {
        SCOPED_TRACE("latency " + latency + (extra.empty() ? "" : " uncompensated"));
        const RunResult run = render(dir.file("map.mid"), extra, latency);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(log(), expected);
    }
}

TEST_F(RenderMidi, FormatZeroWithRunningStatusSysexAndMetaEvents) {
    const long frames = kRateHz;
    writeInput(frames);
    // 96 ticks per quarter, tempo 0.6 s per quarter from tick 48 (0.25 s).
    const std::string track =
        vlq(0) + bytes({0xFF, 0x01, 0x02, 'h', 'i'}) + vlq(0) + bytes({0x91, 60, 100}) +  // 0
        vlq(10) + bytes({62, 101}) +                                               // 10, running
        vlq(0) + bytes({0xF0, 0x03, 0x7E, 0x7F, 0xF7}) + tempoEvent(38, 600000) +  // 48
        vlq(2) + bytes({64, 102}) +                                                // 50, running
        vlq(0) + bytes({0xC1, 5}) +                                                // dropped
        vlq(20) + bytes({0xB1, 10, 20}) +                                          // 70
        vlq(0) + bytes({11, 21}) +                                                 // 70, running
        vlq(26) + bytes({0x81, 60, 0}) +                                           // 96
        vlq(100) + bytes({0xE1, 1, 2}) + endOfTrack();                             // 196
    // Data bytes without a status reuse the last channel status. At tick 50 this has to be 0x91
    // still, although a sysex and a tempo event came between. The program change has one data
    // byte, not two, and must be read to its right length even though it is dropped.
    writeText(dir.file("zero.mid"), header(0, 1, 96) + chunk("MTrk", track));
    const std::vector<Tempo> tempoMap = {{48, 600000}};
    // Tick 196 falls at 0.25 + 148 * 0.6 / 96 = 1.175 s, past the one second of input, so
    // expectedLog leaves that event out. Tick 96, at 0.55 s, is the last one kept.
    const std::vector<LoggedEvent> expected = expectedLog({{0, 0x91, 60, 100},
                                                           {10, 0x91, 62, 101},
                                                           {50, 0x91, 64, 102},
                                                           {70, 0xB1, 10, 20},
                                                           {70, 0xB1, 11, 21},
                                                           {96, 0x81, 60, 0},
                                                           {196, 0xE1, 1, 2}},
                                                          96, tempoMap, frames);

    const RunResult run = render(dir.file("zero.mid"));

    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(log(), expected);
    // The recorder passes audio through: the events came with the render, not instead.
    const Audio out = readAudio(dir.file("out.wav"));
    const Audio in = readAudio(dir.file("in.wav"));
    ASSERT_EQ(out.frames(), in.frames());
    for (long i = 0; i < in.frames(); ++i) {
        // The input is mono, so its single channel is compared with the right output channel.
        ASSERT_EQ(out.at(i, 1), in.at(i, 0)) << i;
    }
}

TEST_F(RenderMidi, MalformedOrMissingFilesExitWithStatusTwoAndNoOutput) {
    writeInput(4410);
    std::vector<MalformedSmf> cases = malformedMidiFiles();
    // Has to stay last, since the loop recognises it by position and skips writing its file.
    cases.push_back({"missing file", ""});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string file = dir.file("bad" + std::to_string(i) + ".mid");
        if (i + 1 < cases.size())
            writeText(file, cases[i].file);
        // Taken after the malformed file is written, so only what the tool itself leaves behind
        // can change the listing.
        const std::vector<std::string> before = dir.entries();

        const RunResult run = render(file);

        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("quorvi-render: ", 0), 0u) << run.err;
        // The only line break must be the last character. Empty text cannot slip through, because
        // the line above already requires the prefix.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_FALSE(fs::exists(dir.file("out.wav")));
        EXPECT_FALSE(fs::exists(dir.file("log"))) << "the plug-in was loaded";
        EXPECT_EQ(dir.entries(), before);
    }
}

}  // namespace
}  // namespace qv::render::test
