// Cutting MIDI into blocks: every event exactly once, in its own block, with its offset,
// whatever the block sizes.
#include "tools/render/midi_scheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::render {
namespace {

// Event positions below are whole samples at this rate. eventsAt divides by it, so the scheduler's
// rounding has to land back on the same integers.
constexpr int kRateHz = 44100;

TEST(MidiScheduler, SamplePositionRoundsToTheNearestSample) {
    // 10.4 and 10.6 samples straddle the rounding point, so truncation would fail on the second.
    // 1e30 seconds would overflow a 64-bit sample count; the expected result is a cap at 10^18.
    const std::vector<std::pair<double, std::int64_t>> cases = {
        {0.0, 0},
        {0.5, 22050},
        {10.4 / kRateHz, 10},
        {10.6 / kRateHz, 11},
        {1.0 / 480 + 1.4, 61832},  // 61831.875
        {1e30, 1000000000000000000},
    };
    for (const auto& [seconds, position] : cases) {
        EXPECT_EQ(samplePositionOf(seconds, kRateHz), position) << seconds;
    }
}

struct Delivered {
    std::int64_t position;
    int status, data1;
    bool operator==(const Delivered&) const = default;
};

std::vector<MidiFileEvent> eventsAt(const std::vector<std::int64_t>& positions) {
    std::vector<MidiFileEvent> events;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        MidiFileEvent e;
        e.timeSeconds = static_cast<double>(positions[i]) / kRateHz;
        e.status = 0x90;
        // The index in data1 tells events at the same position apart, so a comparison also checks
        // their order. It has to fit in one byte.
        e.data1 = static_cast<std::uint8_t>(i);
        e.data2 = 100;
        events.push_back(e);
    }
    return events;
}

// Runs blocks of the given sizes (the last one repeated) over [0, totalFrames).
std::vector<Delivered> deliver(MidiScheduler& scheduler, std::vector<int> blockSizes,
                               std::int64_t totalFrames) {
    std::vector<Delivered> delivered;
    std::int64_t start = 0;
    std::size_t b = 0;
    while (start < totalFrames) {
        // Once b passes the last entry the last size repeats. With {3, 97, 1, 150, 50, 99} blocks
        // start at 0, 3, 100, 101, 251, 301, 400, 499 and so on. The list must not be empty.
        const int frames = blockSizes[std::min(b++, blockSizes.size() - 1)];
        if (const vst::Events* events = scheduler.eventsForBlock(start, frames)) {
            EXPECT_GT(events->numEvents, 0);
            for (int i = 0; i < events->numEvents; ++i) {
                // Indexing from the address of the first entry lets i run up to numEvents whatever
                // length the member is declared with.
                const auto* midi = reinterpret_cast<const vst::MidiEvent*>((&events->events[0])[i]);
                EXPECT_EQ(midi->type, vst::kEventTypeMidi);
                EXPECT_EQ(midi->byteSize, 32);
                EXPECT_GE(midi->deltaFrames, 0);
                EXPECT_LT(midi->deltaFrames, frames);
                EXPECT_EQ(midi->midiData[2], 100);
                EXPECT_EQ(midi->midiData[3], 0);
                // Adding the block start turns the offset back into an absolute position, which
                // makes results from different block plans comparable.
                delivered.push_back(
                    {start + midi->deltaFrames, midi->midiData[0], midi->midiData[1]});
            }
        }
        start += frames;
    }
    return delivered;
}

TEST(MidiScheduler, DeliversEachEventOnceInItsBlockAndDropsThoseAtOrPastTheEnd) {
    // Events share samples 0 and 250, sit on both sides of the edge at 100, and fall on the last
    // sample, 399. The ones at 400 and 1000 are dropped, leaving eight.
    const std::vector<std::int64_t> positions = {0, 0, 99, 100, 250, 250, 250, 399, 400, 1000};
    const std::int64_t end = 400;
    std::vector<Delivered> expected;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] < end) {
            expected.push_back({positions[i], 0x90, static_cast<int>(i)});
        }
    }
    const std::vector<std::vector<int>> blockPlans = {
        {100}, {1}, {7}, {400}, {65536}, {3, 97, 1, 150, 50, 99},
    };
    for (const auto& plan : blockPlans) {
        SCOPED_TRACE("first block " + std::to_string(plan.front()));
        // Delivery uses the events up, so each plan starts with a new scheduler.
        MidiScheduler scheduler(eventsAt(positions), kRateHz, end);
        EXPECT_EQ(scheduler.size(), expected.size());
        // Running 200 frames past the end would expose an event at 400 that was wrongly kept.
        EXPECT_EQ(deliver(scheduler, plan, end + 200), expected);
    }
}

TEST(MidiScheduler, BlocksOfHundredCarryTheirOwnEventsWithOffsets) {
    MidiScheduler scheduler(eventsAt({0, 99, 100, 250, 250, 250, 399}), kRateHz, 1000);
    struct Block {
        std::int64_t start;
        std::vector<int> deltas;
    };
    // A block without events gives a null pointer, not an empty list, as the last entry checks.
    const std::vector<Block> blocks = {
        {0, {0, 99}}, {100, {0}}, {200, {50, 50, 50}}, {300, {99}}, {400, {}},
    };
    for (const Block& block : blocks) {
        SCOPED_TRACE(block.start);
        const vst::Events* events = scheduler.eventsForBlock(block.start, 100);
        if (block.deltas.empty()) {
            EXPECT_EQ(events, nullptr);
            continue;
        }
        ASSERT_NE(events, nullptr);
        ASSERT_EQ(events->numEvents, static_cast<int>(block.deltas.size()));
        for (std::size_t i = 0; i < block.deltas.size(); ++i) {
            EXPECT_EQ((&events->events[0])[i]->deltaFrames, block.deltas[i]);
        }
    }
}

}  // namespace
}  // namespace qv::render
