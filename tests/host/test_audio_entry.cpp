// The process callback as hosts exercise it: odd calls, bypass, channel layouts, the
// output stage, non-finite input and rate changes while audio runs.
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "host_fixture.h"

namespace qv::test {
namespace {

// Feeds known signals to a plug-in instance and compares the output with values computed here. The
// usual order is to start at a rate, set parameters, call settle, then process a block and
// compare, with each dry sample expected one latency after its input. State carries over from
// block to block, so tests that need an empty delay or another rate put a new instance in `plugin`
// first. Two tests run the callback on a second thread; the flags and counters they share with the
// test thread are atomic.
constexpr int kDryWet = 14;
constexpr int kOutGain = 15;
constexpr int kBypass = 16;
constexpr int kProfile = 0;

// The curve meets its limits without a step: at x = 3 the fraction is 3 * 36 / 108 = 1. The early
// returns are needed because beyond 3 it would keep growing, roughly as x / 9.
float sat(float x) {
    if (x <= -3.f)
        return -1.f;
    if (x >= 3.f)
        return 1.f;
    return x * (27.f + x * x) / (27.f + 9.f * x * x);
}

// The fixed seed gives the same samples on each call, so two renders can share a signal and a
// failure can be repeated.
std::vector<float> noise(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// Compares bytes, not values: 0 and -0 differ here, while NaNs with the same bits match. `b` must
// hold at least a.size() floats.
bool bitEqual(const std::vector<float>& a, const float* b) {
    return std::memcmp(a.data(), b, a.size() * sizeof(float)) == 0;
}

class AudioEntry : public HostFixture {
protected:
    // Only the dry path sounds: DryWet 0 and no hard tune, mixed after `settle`.
    void dryOnly(float outGain) {
        // Both parameters are set before settle, so that the measured block comes after the change
        // and not in the middle of it.
        plugin->setParameter(kDryWet, 0.f);
        plugin->setParameter(kOutGain, outGain);
        settle(44100.f, 1.5f);
    }
};

TEST_F(AudioEntry, DegenerateCallsTouchNothing) {
    start(44100.f);
    Buffers b(64, 0.5f);
    // The outputs hold 7 and the inputs 0.5, so a call that processed or cleared even one sample
    // would show.
    std::fill(b.outL.begin(), b.outL.end(), 7.f);
    std::fill(b.outR.begin(), b.outR.end(), 7.f);
    vst::Effect* e = plugin->effect();
    // These calls go through the descriptor's own function pointer, as a host's would. The call
    // with a null output array has nothing to compare; it passes by returning.
    e->processReplacing(e, b.in, b.out, 0);
    e->processReplacing(e, b.in, b.out, -5);
    e->processReplacing(e, nullptr, b.out, 64);
    e->processReplacing(e, b.in, nullptr, 64);
    float* nullChannels[2] = {nullptr, nullptr};
    e->processReplacing(e, nullChannels, b.out, 64);
    e->processReplacing(e, b.in, nullChannels, 64);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(b.outL[i], 7.f);
        ASSERT_EQ(b.outR[i], 7.f);
    }
}

// Bypassed, the output is the input one latency late, bit for bit, so that a bypassed
// track stays where the host compensates it; in every buffer layout.
TEST_F(AudioEntry, BypassIsTheInputDelayedByTheLatencyForEveryBufferLayout) {
    const auto left = noise(2048, 1);
    const auto right = noise(2048, 2);
    auto delayedBy = [](const std::vector<float>& in, const float* out, int d) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            // The first d samples must be exactly +0, because a new instance has nothing in its
            // delay yet. With d = 751, out[751] must equal in[0]. The comparison with d also keeps
            // the unsigned i - d from wrapping.
            const float expected = i < static_cast<std::size_t>(d) ? 0.f : in[i - d];
            if (std::memcmp(&expected, &out[i], sizeof(float)) != 0)
                return false;
        }
        return true;
    };
    for (int layout = 0; layout < 3; ++layout) {
        // Each layout gets its own instance; otherwise the end of the previous layout's signal
        // would come out where zeros are expected.
        plugin = createInstance();
        start(44100.f);
        plugin->setParameter(kBypass, 1.f);
        const int d = plugin->latencySamples();
        if (layout == 0) {
            Buffers separate(2048);
            separate.inL = left;
            separate.inR = right;
            // Assigning a vector may move its storage, so the channel pointers are taken again
            // afterwards.
            separate.in[0] = separate.inL.data();
            separate.in[1] = separate.inR.data();
            process(separate);
            EXPECT_TRUE(delayedBy(left, separate.outL.data(), d));
            EXPECT_TRUE(delayedBy(right, separate.outR.data(), d));
        } else if (layout == 1) {
            // The plug-in overwrites these copies while reading them, so `left` and `right` stay
            // intact as the reference.
            std::vector<float> l = left, r = right;
            float* inPlace[2] = {l.data(), r.data()};
            plugin->processReplacing(inPlace, inPlace, 2048);
            EXPECT_TRUE(delayedBy(left, l.data(), d)) << "in place";
            EXPECT_TRUE(delayedBy(right, r.data(), d)) << "in place";
        } else {
            Buffers mono(2048);
            mono.inL = left;
            mono.in[0] = mono.inL.data();
            mono.in[1] = nullptr;
            process(mono);
            EXPECT_TRUE(delayedBy(left, mono.outL.data(), d)) << "mono";
            EXPECT_TRUE(delayedBy(left, mono.outR.data(), d)) << "mono";
        }
    }
}

// A host without a right input is served as if the left input fed both channels.
TEST_F(AudioEntry, MonoInputIsProcessedAsBothChannels) {
    auto stereo = createInstance();
    start(44100.f);
    // start acts on the fixture's `plugin`, so the second instance gets its rate and is switched
    // on by hand.
    stereo->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 44100.f);
    stereo->dispatch(vst::kOpMainsChanged, 0, 1);
    float peak = 0.f;
    // Both instances receive the same 40 blocks in the same order, because their state builds up
    // over the run. The 20480 samples reach well past the latency.
    for (int k = 0; k < 40; ++k) {
        const auto left = noise(512, 3 + k);
        Buffers mono(512);
        mono.inL = left;
        mono.in[0] = mono.inL.data();
        mono.in[1] = nullptr;
        process(mono);
        Buffers both(512);
        both.inL = left;
        both.inR = left;
        both.in[0] = both.inL.data();
        both.in[1] = both.inR.data();
        stereo->processReplacing(both.in, both.out, 512);
        ASSERT_TRUE(bitEqual(mono.outL, both.outL.data())) << "block " << k;
        ASSERT_TRUE(bitEqual(mono.outR, both.outR.data())) << "block " << k;
        for (float x : mono.outL) peak = std::max(peak, std::fabs(x));
    }
    // Two silent outputs would also match bit for bit; this shows that there was a signal to
    // compare.
    EXPECT_GT(peak, 0.1f);
}

TEST_F(AudioEntry, MissingRightOutputReceivesTheRightResultInTheLeftBuffer) {
    start(44100.f);
    dryOnly(2.f / 3.f);
    Buffers b(plugin->latencySamples() + 256);  // the dry path comes one latency late
    // Different levels, one of them negative, tell which channel ended up in the left buffer. The
    // right result has to be written last, or 0.1 would remain.
    std::fill(b.inL.begin(), b.inL.end(), 0.1f);
    std::fill(b.inR.begin(), b.inR.end(), -0.2f);
    b.out[1] = nullptr;
    process(b);
    EXPECT_NEAR(b.outL.back(), -0.2f, 1e-4f);
}

// Output = dry x gain, then the clip: identity to 0.85, a soft knee to 0.98 beyond.
TEST_F(AudioEntry, SafetyClipBoundsTheOutput) {
    start(44100.f);
    dryOnly(1.f);  // +12 dB
    // Blocks of a constant level one latency and 64 samples long: the last sample is the
    // level through the dry path.
    const int n = plugin->latencySamples() + 64;
    // At +12 dB this level becomes about 0.398, well below the knee at 0.85, so the ratio measured
    // here is the gain alone.
    Buffers probe(n, 0.1f);
    process(probe);
    const float gain = probe.outL.back() / 0.1f;
    ASSERT_NEAR(gain, 3.98107f, 0.01f);

    const struct {
        float wanted, expected;
    } cases[] = {{10.f, 0.98f},
                 {-10.f, -0.98f},
                 {0.85f, 0.85f},
                 {0.5f, 0.5f},
                 {0.9f, 0.85f + 0.13f * sat(7.692308f * 0.05f)},
                 {-1.2f, -(0.85f + 0.13f * sat(7.692308f * 0.35f))}};
    for (const auto& c : cases) {
        // Dividing by the measured gain puts the wanted level at the clip's input, whatever small
        // error the gain has.
        Buffers b(n, c.wanted / gain);
        process(b);
        EXPECT_NEAR(b.outL.back(), c.expected, 2e-5f) << c.wanted;
        EXPECT_NEAR(b.outR.back(), c.expected, 2e-5f) << c.wanted;
    }
    Buffers huge(n, 1e30f);
    process(huge);
    // A NaN would fail this too, since it compares false with any limit.
    for (float x : huge.outL) ASSERT_LE(std::fabs(x), 0.98f);
}

TEST_F(AudioEntry, NonFiniteInputNeverReachesTheOutput) {
    start(44100.f);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float dryWet : {0.f, 1.f}) {
        plugin->setParameter(kDryWet, dryWet);
        settle(44100.f, 0.5f);
        const int d = plugin->latencySamples();
        // Rounding down to a multiple of four keeps i + 1 and i + 2 inside the buffers in the loop
        // below.
        const int n = (d + 512) / 4 * 4;
        Buffers b(n, 0.2f);
        for (int i = 0; i < n; i += 4) {
            b.inL[i] = nan;
            b.inR[i + 1] = inf;
            b.inL[i + 2] = -inf;
        }
        process(b);
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(b.outL[i]) && std::isfinite(b.outR[i])) << i;
        }
        // Only the dry path has values that can be predicted sample by sample; for the wet path
        // the test asks no more than finite output.
        if (dryWet == 0.f) {
            const int at = d;  // the first NaN sample, one latency on
            EXPECT_NEAR(b.outL[at], 0.f, 1e-6f) << "a NaN sample becomes silence";
            // The neighbour of a replaced sample must come through unchanged: input 1 on the left
            // is an ordinary 0.2, and the infinity at that index is on the right.
            EXPECT_NEAR(b.outL[at + 1], 0.2f, 1e-4f);
        }
    }
}

// After a profile change the output fades in over max(4 ms, 64 samples).
TEST_F(AudioEntry, FadeInLength) {
    for (float rate : {44100.f, 96000.f, 22050.f}) {
        plugin = createInstance();
        start(rate);
        plugin->setParameter(kDryWet, 0.f);
        settle(rate, 1.5f);
        // A latency of the constant level first, so that the delayed dry path carries it.
        Buffers level(plugin->latencySamples(), 0.25f);
        process(level);
        // The profile has 63 steps, 0 to 62, so this value selects step 10.
        plugin->setParameter(kProfile, 10.f / 62.f);
        const int n = 1024;
        Buffers b(n, 0.25f);
        process(b);
        // The ramp lengths here are 176.4, 384 and 88.2 samples. At 44.1 kHz sample 0 is already
        // 0.25 / 176.4, about 0.0014, because the ramp counts from k + 1.
        const float step = 1.f / std::max(0.004f * rate, 64.f);
        for (int k = 0; k < n; ++k) {
            const float expected = 0.25f * std::min(static_cast<float>(k + 1) * step, 1.f);
            ASSERT_NEAR(b.outL[k], expected, 2e-5f) << "rate " << rate << " sample " << k;
        }
        // Rounded up, 176.4 gives 177: index 174 is at 175 / 176.4, still below 0.999, and index
        // 178 is past the end. The margins of three and one absorb rounding of the length.
        const int rampSamples = static_cast<int>(std::ceil(std::max(0.004f * rate, 64.f)));
        EXPECT_LT(b.outL[rampSamples - 3], 0.25f * 0.999f);
        EXPECT_NEAR(b.outL[rampSamples + 1], 0.25f, 1e-5f);
    }
}

// Block size is the host's choice; one-sample blocks must sound like large ones.
TEST_F(AudioEntry, OneSampleBlocksSoundLikeLargeBlocks) {
    const auto signal = noise(44100, 4);
    auto render = [&](int block) {
        plugin = createInstance();
        start(44100.f, block);
        std::vector<float> out(signal.size());
        for (std::size_t pos = 0; pos < signal.size(); pos += block) {
            // The last block is shorter when the size does not divide the signal: with 512, 68
            // samples remain after 86 blocks.
            const int n = static_cast<int>(std::min<std::size_t>(block, signal.size() - pos));
            Buffers b(n);
            std::copy_n(signal.begin() + pos, n, b.inL.begin());
            std::copy_n(signal.begin() + pos, n, b.inR.begin());
            process(b);
            std::copy_n(b.outL.begin(), n, out.begin() + pos);
        }
        return out;
    };
    const auto small = render(1);
    const auto large = render(512);
    double es = 0, el = 0;
    for (std::size_t i = 0; i < small.size(); ++i) {
        ASSERT_TRUE(std::isfinite(small[i]));
        es += double(small[i]) * small[i];
        el += double(large[i]) * large[i];
    }
    ASSERT_GT(el, 0.0);
    // The two renders are compared by energy, not sample by sample. A tolerance of 0.1 dB allows a
    // ratio between about 0.977 and 1.023.
    EXPECT_NEAR(10.0 * std::log10(es / el), 0.0, 0.1);
}

// The host changes the rate from its UI thread while its audio thread keeps calling.
TEST_F(AudioEntry, RateChangeWhileAudioRunsNotifiesOnce) {
    start(44100.f);
    RecordingHost::clear();
    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        Buffers b(256, 0.1f);
        while (running) {
            process(b);
            ++blocks;
        }
    });
    auto reference = createInstance();
    reference->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 48000.f);
    const int at48k = reference->latencySamples();
    // All instances report to the same recorder, so whatever the reference instance caused is
    // dropped before the counted change.
    RecordingHost::clear();
    ASSERT_NE(at48k, plugin->latencySamples());
    while (blocks < 10) std::this_thread::yield();
    plugin->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 48000.f);
    EXPECT_EQ(plugin->latencySamples(), at48k);
    EXPECT_EQ(RecordingHost::count(vst::kHostIoChanged), 1);
    plugin->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 48000.5f);
    EXPECT_EQ(plugin->latencySamples(), at48k);
    // Ten more blocks give the audio thread time to send a late or second notification, which the
    // size check below would then catch.
    const long before = blocks;
    while (blocks < before + 10) std::this_thread::yield();
    running = false;
    audio.join();
    const auto calls = RecordingHost::take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].opcode, vst::kHostIoChanged);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id()) << "notified from the UI thread";
}

// Everything a host's UI thread may do while its audio thread runs. Under
// ThreadSanitizer this is the test that finds a shared field without an atomic.
TEST_F(AudioEntry, HostRequestsWhileAudioRuns) {
    start(44100.f);
    std::atomic<bool> running{true};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        Buffers b(128);
        long t = 0;
        while (running) {
            for (int i = 0; i < 128; ++i, ++t) {
                // `t` runs on across blocks, so the sine has no jumps at block edges.
                b.inL[i] = b.inR[i] = 0.3f * std::sin(0.02f * static_cast<float>(t));
            }
            process(b);
            for (int i = 0; i < 128; ++i) {
                if (!std::isfinite(b.outL[i]) || !std::isfinite(b.outR[i]))
                    finite = false;
            }
        }
    });
    vst::MidiEvent note{};
    note.type = vst::kEventTypeMidi;
    note.byteSize = sizeof note;
    note.midiData[0] = 0x90;
    note.midiData[1] = 64;
    note.midiData[2] = 100;
    vst::Events events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<vst::Event*>(&note);
    for (int round = 0; round < 60; ++round) {
        plugin->dispatch(vst::kOpSetProgram, 0, round % 63);
        plugin->setParameter(round % 48, 0.5f);
        plugin->dispatch(vst::kOpProcessEvents, 0, 0, &events);
        void* chunk = nullptr;
        const auto n = plugin->dispatch(vst::kOpGetChunk, 0, 0, &chunk);
        // The chunk is copied before it is handed back, so that the plug-in does not read from a
        // buffer it may be rewriting.
        const std::string saved(static_cast<const char*>(chunk), static_cast<std::size_t>(n));
        plugin->dispatch(vst::kOpSetChunk, 0, n, const_cast<char*>(saved.data()));
        if (round % 10 == 0) {
            // Every tenth round switches the rate, 44.1 kHz at 0, 20 and 40 and 48 kHz at 10, 30
            // and 50, then turns processing off and on while the callback keeps being called.
            plugin->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, round % 20 ? 48000.f : 44100.f);
            plugin->dispatch(vst::kOpMainsChanged, 0, 0);
            plugin->dispatch(vst::kOpMainsChanged, 0, 1);
        }
        std::this_thread::yield();
    }
    running = false;
    audio.join();
    EXPECT_TRUE(finite);
}

TEST_F(AudioEntry, SampleRateRequestsAtOrBelow8000AreIgnored) {
    const int at44k = plugin->latencySamples();
    // An ignored rate also answers 1, so only the latency tells whether it was taken.
    EXPECT_EQ(plugin->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 8000.f), 1);
    EXPECT_EQ(plugin->latencySamples(), at44k);
    EXPECT_EQ(plugin->dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, 8000.5f), 1);
    EXPECT_LT(plugin->latencySamples(), at44k) << "8000.5 Hz is a rate of its own";
}

}  // namespace
}  // namespace qv::test
