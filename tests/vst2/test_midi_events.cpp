// MIDI input through the dispatcher's event handling into the engine's MIDI state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "vst2/plugin.h"

namespace qv {
namespace {

class MidiEvents : public ::testing::Test {
protected:
    void SetUp() override {
        effect = createEffect(nullptr);
        ASSERT_NE(effect, nullptr);
    }
    void TearDown() override { destroyInstance(effect); }

    // Sends the messages as one event list, all at the start of the next block, and runs
    // that block for one latency and a sample, by when every message has acted; each
    // message is status, data 1, data 2.
    void send(const std::vector<std::array<int, 3>>& messages, int declaredCount = -1,
              int deltaFrames = 0) {
        post(messages, declaredCount, deltaFrames);
        runSamples(instanceOf(effect)->engine.latencySamples + deltaFrames + 1);
    }

    // n samples of silence in host blocks of at most block samples.
    void runSamples(int n, int block = 1 << 20) {
        std::vector<float> in(static_cast<std::size_t>(n), 0.f), out(in.size());
        for (int done = 0; done < n; done += block) {
            float* inputs[2] = {in.data() + done, in.data() + done};
            float* outputs[2] = {out.data() + done, out.data() + done};
            audioBlock(*instanceOf(effect), inputs, outputs, 2, 2, std::min(block, n - done));
        }
    }

    void post(const std::vector<std::array<int, 3>>& messages, int declaredCount, int deltaFrames) {
        std::vector<vst::MidiEvent> events(messages.size());
        std::vector<vst::Event*> pointers;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            events[i] = vst::MidiEvent{};
            events[i].type = vst::kEventTypeMidi;
            events[i].byteSize = sizeof(vst::MidiEvent);
            events[i].deltaFrames = deltaFrames;
            for (int b = 0; b < 3; ++b) {
                events[i].midiData[b] = static_cast<unsigned char>(messages[i][b]);
            }
            pointers.push_back(reinterpret_cast<vst::Event*>(&events[i]));
        }
        std::vector<unsigned char> block(sizeof(vst::Events) + pointers.size() * sizeof(void*));
        auto* list = reinterpret_cast<vst::Events*>(block.data());
        list->numEvents = declaredCount >= 0 ? declaredCount : static_cast<int>(pointers.size());
        std::copy(pointers.begin(), pointers.end(), list->events);
        EXPECT_EQ(dispatch(effect, vst::kOpProcessEvents, 0, 0, list, 0.f), 1);
    }
    const MidiState& midi() const { return instanceOf(effect)->engine.midi; }

    vst::Effect* effect = nullptr;
};

TEST_F(MidiEvents, LeadFollowsTheLastHeldKeyAndTheOthersFormTheChord) {
    send({{0x90, 60, 100}, {0x91, 64, 90}});  // C4 then E4, different channels
    EXPECT_EQ(midi().leadMidiNote.load(), 64);
    EXPECT_EQ(midi().chordNote2.load(), 60);
    EXPECT_EQ(midi().chordNote3.load(), -1);
    send({{0x80, 64, 0}});
    EXPECT_EQ(midi().leadMidiNote.load(), 60) << "C4 leads again";
    EXPECT_EQ(midi().heldCount.load(), 1);

    send({{0x90, 64, 80}, {0x90, 67, 80}});  // C4, E4, G4 held, G4 last
    EXPECT_EQ(midi().leadMidiNote.load(), 67);
    EXPECT_EQ(midi().chordNote2.load(), 60);
    EXPECT_EQ(midi().chordNote3.load(), 64);
    EXPECT_EQ(midi().heldCount.load(), 3);

    send({{0x90, 60, 0}});  // velocity 0 is a release; the last pressed stays the lead
    EXPECT_EQ(midi().leadMidiNote.load(), 67);
    EXPECT_EQ(midi().chordNote2.load(), 64);
    EXPECT_EQ(midi().lastPressedNote.load(), 67);

    send({{0x80, 67, 0}});  // the last pressed is gone: the highest held leads
    EXPECT_EQ(midi().leadMidiNote.load(), 64);
    send({{0x80, 64, 0}});
    EXPECT_EQ(midi().heldCount.load(), 0);
    EXPECT_EQ(midi().leadMidiNote.load(), 64) << "the lead keeps its last note";
    EXPECT_EQ(midi().chordNote2.load(), -1);
}

// A message names the target for the audio sung at its frame, which reaches the shifters
// one latency later: that is when it acts, whatever the block around it.
// With the classic shifter a message acts one latency after its frame. The formant-keeping
// grains sound a new ratio about a period later than the resampling heads, so there it acts
// a period (the engine's smoothed one, steady while the input is silent) sooner.
TEST_F(MidiEvents, AMessageActsOneLatencyAfterItsFrame) {
    EngineState& engine = instanceOf(effect)->engine;
    const int latency = engine.latencySamples;
    ASSERT_GT(latency, 0);
    for (int mode : {kFormantClassic, kFormantNatural}) {
        engine.formantMode = mode;
        const int lead =
            mode == kFormantNatural
                ? static_cast<int>(std::clamp(engine.smoothedPeriod, 0.f, 0.4f * latency))
                : 0;
        ASSERT_TRUE(mode == kFormantClassic || lead > 0);
        for (int block : {64, 1000}) {
            post({{0x90, 70, 100}}, -1, 37);
            runSamples(37 + latency - lead, block);
            EXPECT_FALSE(midi().isHeld(70))
                << "one sample early, block " << block << ", mode " << mode;
            runSamples(1, block);
            EXPECT_TRUE(midi().isHeld(70)) << "on time, block " << block << ", mode " << mode;
            send({{0x80, 70, 0}});
        }
    }
}

TEST_F(MidiEvents, OnlyTheSixteenLowestHeldNotesCount) {
    std::vector<std::array<int, 3>> on;
    for (int n = 40; n < 60; ++n) on.push_back({0x90, n, 100});
    send(on);
    EXPECT_EQ(midi().heldCount.load(), 16);
    EXPECT_EQ(midi().leadMidiNote.load(), 59) << "the last pressed is held";
    send({{0x80, 59, 0}});
    EXPECT_EQ(midi().leadMidiNote.load(), 55) << "highest of the sixteen listed";
}

TEST_F(MidiEvents, PitchBendAndAllNotesOff) {
    const struct {
        int lsb, msb;
        float semitones;
    } bends[] = {{0, 0, -2.f}, {0, 64, 0.f}, {127, 127, 1.99976f}, {0, 96, 1.f}};
    for (const auto& b : bends) {
        send({{0xE5, b.lsb, b.msb}});
        EXPECT_NEAR(midi().pitchBendSemitones.load(), b.semitones, 1e-5f);
    }
    for (int controller : {120, 123}) {
        send({{0x90, 50, 100}, {0x90, 52, 100}, {0x90, 55, 100}, {0xBF, controller, 0}});
        EXPECT_EQ(midi().heldCount.load(), 0);
        EXPECT_EQ(midi().chordNote2.load(), -1);
        EXPECT_EQ(midi().chordNote3.load(), -1);
        EXPECT_EQ(midi().pitchBendSemitones.load(), 0.f);
        EXPECT_EQ(midi().leadMidiNote.load(), 55);
        EXPECT_FALSE(midi().isHeld(52));
    }
    send({{0xB0, 64, 127}, {0xB0, 7, 10}});  // other controllers change nothing
    EXPECT_EQ(midi().leadMidiNote.load(), 55);
}

TEST_F(MidiEvents, DataBytesAreMaskedAndOtherEventsIgnored) {
    send({{0x90, 0x80 | 62, 0x80 | 5}});  // high bits of the data bytes are dropped
    EXPECT_TRUE(midi().isHeld(62));
    send({{0xA0, 70, 50}, {0xC0, 3, 0}, {0xD0, 10, 0}, {0xF8, 0, 0}});
    EXPECT_EQ(midi().heldCount.load(), 1);
    send({{0x80, 62, 0}});
    EXPECT_FALSE(midi().isHeld(62));
    send({{0x80, 99, 0}});  // releasing a key that was never pressed
    EXPECT_EQ(midi().heldCount.load(), 0);
}

TEST_F(MidiEvents, ListCountIsClampedAndOddEntriesAreSkipped) {
    std::vector<std::array<int, 3>> many;
    for (int i = 0; i < 2048; ++i) many.push_back({0x90, i < 1024 ? 30 + (i % 2) : 90, 100});
    send(many);
    EXPECT_TRUE(midi().isHeld(30));
    EXPECT_FALSE(midi().isHeld(90)) << "events beyond 1024 are not read";

    vst::Events empty{};
    empty.numEvents = -5;
    EXPECT_EQ(dispatch(effect, vst::kOpProcessEvents, 0, 0, &empty, 0.f), 1);
    vst::Events withNull{};
    withNull.numEvents = 2;
    vst::MidiEvent sysex{};
    sysex.type = vst::kEventTypeSysex;
    sysex.midiData[0] = 0x90;
    sysex.midiData[1] = 77;
    sysex.midiData[2] = 100;
    withNull.events[0] = nullptr;
    withNull.events[1] = reinterpret_cast<vst::Event*>(&sysex);
    EXPECT_EQ(dispatch(effect, vst::kOpProcessEvents, 0, 0, &withNull, 0.f), 1);
    EXPECT_FALSE(midi().isHeld(77));
    EXPECT_EQ(dispatch(effect, vst::kOpProcessEvents, 0, 0, nullptr, 0.f), 1);
}

}  // namespace
}  // namespace qv
