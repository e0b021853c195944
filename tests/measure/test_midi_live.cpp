// MIDI live on a high voice: the lead sounds the key held. The correction is the MIDI note
// over the detected pitch, so wherever the detector reads a soprano an octave off, the
// output would leave the key by that octave. A synthetic soprano is played through the
// host's event list with its in-tune notes as MIDI (each key held from the note's start to
// its end, legato), under full hard tune as a singer steering by keyboard sets it, with
// the layers and Space off. The output pitch is measured by the reference estimator on
// the steady part of each note, in studio and live mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "params/parameter_table.h"
#include "tools/pitch_eval/yin_estimator.h"
#include "tools/voice/voice_synth.h"
#include "vst2/plugin.h"

namespace qv::test {
namespace {

constexpr int kBlock = 256;
// Steady frames: past the note's transition and the lead's settling, and clear of the
// next note's key.
constexpr double kSettleSeconds = 0.06;
constexpr double kTailSeconds = 0.03;
constexpr int kHighNote = 81;  // A5: from here up a detector is most easily an octave off

struct Event {
    long frame;
    std::array<int, 3> message;
};

// Note-on of each sung note's key at its start and note-off at its end. The next note's
// key goes down in the same frame as the last one comes up. The engine already schedules
// a message one latency after its frame, when the audio sung at that frame reaches the
// shifters, so the keys go at the notes' own frames.
std::vector<Event> keysOf(const voice::SynthVoice& v) {
    std::vector<Event> events;
    for (const voice::SungNote& n : v.notes) {
        const long on = std::lround(n.startSeconds * v.sampleRateHz);
        const long off = std::lround(n.endSeconds * v.sampleRateHz);
        events.push_back({on, {0x90, n.midiNote, 100}});
        events.push_back({off, {0x80, n.midiNote, 0}});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.frame < b.frame || (a.frame == b.frame && a.message[0] > b.message[0]);
    });
    return events;
}

void post(vst::Effect* effect, const std::vector<Event>& events, std::size_t first,
          std::size_t last, long blockStart) {
    if (first == last)
        return;
    std::vector<vst::MidiEvent> midi(last - first);
    std::vector<unsigned char> storage(sizeof(vst::Events) + midi.size() * sizeof(void*));
    auto* list = reinterpret_cast<vst::Events*>(storage.data());
    list->numEvents = static_cast<int>(midi.size());
    for (std::size_t i = 0; i < midi.size(); ++i) {
        const Event& e = events[first + i];
        midi[i].type = vst::kEventTypeMidi;
        midi[i].byteSize = sizeof(vst::MidiEvent);
        midi[i].deltaFrames = static_cast<int>(e.frame - blockStart);
        for (int b = 0; b < 3; ++b) midi[i].midiData[b] = static_cast<unsigned char>(e.message[b]);
        list->events[i] = reinterpret_cast<vst::Event*>(&midi[i]);
    }
    ASSERT_EQ(dispatch(effect, vst::kOpProcessEvents, 0, 0, list, 0.f), 1);
}

// The engine's output, moved back by the latency it reports so that sample n is the
// audio sung at sample n, mono.
std::vector<float> runMidiLive(const voice::SynthVoice& v, bool live) {
    vst::Effect* effect = createEffect(nullptr);
    EXPECT_NE(effect, nullptr);
    if (effect == nullptr)
        return {};
    Plugin& plugin = *instanceOf(effect);
    plugin.engine.liveMode = live;
    plugin.engine.targetMode = kTargetMidiLive;
    setParameter(plugin, kParamHardTune, 1.f);
    setParameter(plugin, kParamDryWet, 1.f);
    setParameter(plugin, kParamLayerMix, 0.f);
    setParameter(plugin, kParamSpaceAmount, 0.f);
    setParameter(plugin, kParamWarpMix, 0.f);
    prepare(plugin, static_cast<float>(v.sampleRateHz));
    const int latency = effect->initialDelay;

    const std::vector<Event> events = keysOf(v);
    const long length = static_cast<long>(v.samples.size());
    std::vector<float> input(v.samples);
    input.resize(input.size() + static_cast<std::size_t>(latency) + kBlock, 0.f);
    std::vector<float> outL(input.size()), outR(input.size());
    std::size_t next = 0;
    for (long pos = 0; pos < length + latency; pos += kBlock) {
        std::size_t last = next;
        while (last < events.size() && events[last].frame < pos + kBlock) ++last;
        post(effect, events, next, last, pos);
        next = last;
        const auto at = static_cast<std::size_t>(pos);
        float* in[2] = {input.data() + at, input.data() + at};
        float* out[2] = {outL.data() + at, outR.data() + at};
        audioBlock(plugin, in, out, 2, 2, kBlock);
    }
    EXPECT_EQ(plugin.engine.latencySamples, latency);
    destroyInstance(effect);

    std::vector<float> aligned(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < aligned.size(); ++i) {
        const std::size_t j = i + static_cast<std::size_t>(latency);
        aligned[i] = 0.5f * (outL[j] + outR[j]);
    }
    return aligned;
}

struct Figures {
    int steadyFrames = 0;
    int voicedFrames = 0;  // steady frames the reference estimator calls voiced
    int within50 = 0;
    int octaveAway = 0;
    int highVoiced = 0;  // the same for the notes from A5 up
    int highWithin50 = 0;
    double medianCents = 0;
    std::vector<std::string> worst;  // a few frames outside 50 cents, for the failure message
};

double pct(int part, int whole) {
    return whole > 0 ? 100.0 * part / whole : 0.0;
}

Figures measure(const voice::SynthVoice& v, const std::vector<float>& out) {
    pitch_eval::YinOptions yin;
    // Wide enough for an output an octave either side of every key: below C#6's octave
    // above, an output there would read as the key itself.
    yin.minF0Hz = 100.0;
    yin.maxF0Hz = 2600.0;
    const auto frames = pitch_eval::estimatePitch(out.data(), out.size(), v.sampleRateHz, yin);
    Figures f;
    std::vector<double> cents;
    for (const voice::SungNote& n : v.notes) {
        const double from = n.startSeconds + n.transitionSeconds + kSettleSeconds;
        const double to = n.endSeconds - kTailSeconds;
        const double keyHz = 440.0 * std::pow(2.0, (n.midiNote - 69) / 12.0);
        for (const pitch_eval::PitchFrame& p : frames) {
            if (p.timeSeconds < from || p.timeSeconds > to)
                continue;
            ++f.steadyFrames;
            if (!p.voiced)
                continue;
            const double c = 1200.0 * std::log2(p.f0Hz / keyHz);
            const bool in = std::fabs(c) <= 50.0;
            const double octaves = std::round(c / 1200.0);
            ++f.voicedFrames;
            f.within50 += in;
            f.octaveAway += octaves != 0.0 && std::fabs(c - 1200.0 * octaves) < 100.0;
            if (n.midiNote >= kHighNote) {
                ++f.highVoiced;
                f.highWithin50 += in;
            }
            cents.push_back(std::fabs(c));
            if (!in && f.worst.size() < 6) {
                char text[80];
                std::snprintf(text, sizeof text, "t=%.3f key %d out %.1f Hz (%+.0f c)",
                              p.timeSeconds, n.midiNote, p.f0Hz, c);
                f.worst.emplace_back(text);
            }
        }
    }
    if (!cents.empty()) {
        std::nth_element(cents.begin(), cents.begin() + cents.size() / 2, cents.end());
        f.medianCents = cents[cents.size() / 2];
    }
    return f;
}

// Seed 3 climbs to C#6, seed 7 sings most of its time from A5 up.
constexpr int kSeeds[] = {3, 7};

TEST(MidiLive, TheOutputIsTheKeyHeldOnASoprano) {
    std::printf("\n%-12s %-7s %7s %8s %9s %8s %9s %8s\n", "soprano", "mode", "steady", "voiced%",
                "within50%", "octave%", "A5+ in50%", "median");
    for (const int seed : kSeeds) {
        voice::VoiceSettings settings;
        settings.range = voice::VoiceRange::Soprano;
        settings.durationSeconds = 20.0;
        settings.seed = static_cast<std::uint64_t>(seed);
        const voice::SynthVoice v = voice::synthesizeVoice(settings);
        const int top = std::max_element(v.notes.begin(), v.notes.end(),
                                         [](const voice::SungNote& a, const voice::SungNote& b) {
                                             return a.midiNote < b.midiNote;
                                         })
                            ->midiNote;
        ASSERT_GE(top, kHighNote) << "seed " << seed << " no longer reaches A5";
        for (const bool live : {false, true}) {
            const Figures f = measure(v, runMidiLive(v, live));
            const std::string where = "seed " + std::to_string(seed) + (live ? " live" : " studio");
            std::printf("%-12s %-7s %7d %8.1f %9.2f %8.2f %9.2f %8.1f\n",
                        ("seed " + std::to_string(seed)).c_str(), live ? "live" : "studio",
                        f.steadyFrames, pct(f.voicedFrames, f.steadyFrames),
                        pct(f.within50, f.voicedFrames), pct(f.octaveAway, f.voicedFrames),
                        pct(f.highWithin50, f.highVoiced), f.medianCents);
            std::string worst;
            for (const std::string& w : f.worst) worst += "\n  " + w;
            // The output must be there to be measured: a voice gone silent would pass.
            EXPECT_GE(pct(f.voicedFrames, f.steadyFrames), 95.0) << where;
            EXPECT_GE(pct(f.within50, f.voicedFrames), 99.0) << where << worst;
            EXPECT_LE(pct(f.octaveAway, f.voicedFrames), 0.5) << where << worst;
        }
    }
}

}  // namespace
}  // namespace qv::test
