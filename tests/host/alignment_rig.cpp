/*
 * Plays test signals through a plug-in instance and measures how closely the output is a delayed
 * copy of the input. A render takes its module from a cache, selects the program, rewrites two
 * fields of the plug-in's state text, then sets parameters, so each later step can override an
 * earlier one. The block loop walks sorted copies of the changes and MIDI messages with cursors
 * that only move forward. The comparison works on plain sample vectors and needs no plug-in; its
 * result goes to the formatter for a failure message.
 */
#include "alignment_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace qv::test {
namespace {

// State text fields (colon-separated, the tag first).
constexpr std::size_t kTargetModeField = 6;
// The highest field index in use, so a text long enough to hold it also holds the target mode
// field.
constexpr std::size_t kLiveModeField = 14;

// Returns a pointer that the static map owns, so it stays valid until the process ends. A failed
// load leaves the slot null: the caller gets null, and the next request for the same path tries
// again.
host::PluginLibrary* libraryFor(const std::string& path) {
    static std::map<std::string, std::unique_ptr<host::PluginLibrary>> loaded;
    auto& slot = loaded[path];
    if (!slot) {
        std::string error;
        slot = host::PluginLibrary::load(path, error);
        EXPECT_NE(slot, nullptr) << error;
    }
    return slot.get();
}

// Keeps empty fields, so "a::b" gives three and joining with colons restores the exact text. When
// no colon is left, the length at - start is huge and substr cuts it at the end of the text.
std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(':', start);
        out.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

// Changes only the live mode field, and the target mode unless it is negative, in the text the
// plug-in itself returns. Everything else goes back as read, so the program must already be
// selected when this runs. Returns false if the plug-in gives no text, too few fields, or an
// answer other than 1.
bool restoreEngineSettings(host::PluginInstance& plugin, const RenderSettings& s) {
    void* data = nullptr;
    const std::intptr_t n = plugin.dispatch(vst::kOpGetChunk, 0, 0, &data);
    if (n <= 0 || data == nullptr)
        return false;
    // The copy into a string takes the byte count from the dispatch result and does not rely on a
    // terminating zero.
    std::vector<std::string> fields =
        splitFields(std::string(static_cast<const char*>(data), static_cast<std::size_t>(n)));
    if (fields.size() <= kLiveModeField)
        return false;
    fields[kLiveModeField] = s.liveMode ? "1" : "0";
    if (s.targetMode >= 0)
        fields[kTargetModeField] = std::to_string(s.targetMode);
    std::string text = fields[0];
    for (std::size_t i = 1; i < fields.size(); ++i) text += ":" + fields[i];
    return plugin.dispatch(vst::kOpSetChunk, 0, static_cast<std::intptr_t>(text.size()),
                           text.data()) == 1;
}

// Sends the messages due before start + frames in one list and moves next past them, so no message
// goes out twice. The messages must be sorted by frame, because the scan stops at the first later
// one.
void sendMidi(host::PluginInstance& plugin, const std::vector<MidiMessage>& all, long start,
              int frames, std::size_t& next) {
    std::vector<vst::MidiEvent> events;
    while (next < all.size() && all[next].frame < start + frames) {
        const MidiMessage& m = all[next++];
        vst::MidiEvent e{};
        e.type = vst::kEventTypeMidi;
        e.byteSize = sizeof(vst::MidiEvent);
        // With start 512 and 512 frames, a message at frame 700 gets offset 188. One dated before
        // the block is clamped to offset 0.
        e.deltaFrames = static_cast<std::int32_t>(std::max(0L, m.frame - start));
        e.midiData[0] = static_cast<unsigned char>(m.status);
        e.midiData[1] = static_cast<unsigned char>(m.data1);
        e.midiData[2] = static_cast<unsigned char>(m.data2);
        events.push_back(e);
    }
    if (events.empty())
        return;
    // The list holds pointers into events, so it is built only once that vector has stopped
    // growing. Both are local, which makes the list valid only during the dispatch call.
    std::vector<unsigned char> block(sizeof(vst::Events) + events.size() * sizeof(void*));
    auto* list = reinterpret_cast<vst::Events*>(block.data());
    list->numEvents = static_cast<std::int32_t>(events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        list->events[i] = reinterpret_cast<vst::Event*>(&events[i]);
    plugin.dispatch(vst::kOpProcessEvents, 0, 0, list);
}

}  // namespace

// The early returns leave both channels empty and both latencies at -1.
Rendered renderThrough(const RenderSettings& s, const std::vector<float>& left,
                       const std::vector<float>& right) {
    Rendered out;
    host::PluginLibrary* library = libraryFor(s.modulePath);
    if (library == nullptr)
        return out;
    host::PluginInstance plugin(library->createEffect(host::basicHostCallback));
    if (plugin.effect() == nullptr) {
        ADD_FAILURE() << "no effect from " << s.modulePath;
        return out;
    }
    plugin.dispatch(vst::kOpOpen);
    plugin.dispatch(vst::kOpSetSampleRate, 0, 0, nullptr, static_cast<float>(s.sampleRateHz));
    plugin.dispatch(vst::kOpSetBlockSize, 0, s.blockSize);
    plugin.dispatch(vst::kOpSetProgram, 0, s.program);
    if (!restoreEngineSettings(plugin, s)) {
        ADD_FAILURE() << "the state text with the engine settings was refused";
        return out;
    }
    // Explicit parameters come after the program and the state text so that neither can overwrite
    // them.
    for (const ParameterValue& p : s.parameters) plugin.setParameter(p.index, p.value);
    plugin.dispatch(vst::kOpMainsChanged, 0, 1);
    out.latencySamples = plugin.latencySamples();

    // The stable sort keeps changes for the same frame in the order given, so the last one listed
    // wins.
    std::vector<ParameterChange> changes = s.changes;
    std::stable_sort(
        changes.begin(), changes.end(),
        [](const ParameterChange& a, const ParameterChange& b) { return a.frame < b.frame; });
    std::vector<MidiMessage> midi = s.midi;
    std::stable_sort(midi.begin(), midi.end(),
                     [](const MidiMessage& a, const MidiMessage& b) { return a.frame < b.frame; });

    const long total = static_cast<long>(std::min(left.size(), right.size()));
    out.left.assign(static_cast<std::size_t>(total), 0.f);
    out.right.assign(static_cast<std::size_t>(total), 0.f);
    std::vector<float> inL(static_cast<std::size_t>(s.blockSize));
    std::vector<float> inR(inL.size());
    std::vector<float> outL(inL.size());
    std::vector<float> outR(inL.size());
    std::size_t nextChange = 0;
    std::size_t nextMidi = 0;
    // The last block may be shorter: 1000 frames in blocks of 512 run as 512 and 488. The block
    // size must be positive or start never advances.
    for (long start = 0; start < total; start += s.blockSize) {
        const int n = static_cast<int>(std::min<long>(s.blockSize, total - start));
        // With blocks of 512, a change at frame 600 takes effect at frame 1024. One dated after
        // the start of the last block is not applied.
        while (nextChange < changes.size() && changes[nextChange].frame <= start) {
            plugin.setParameter(changes[nextChange].index, changes[nextChange].value);
            ++nextChange;
        }
        // The hook runs after the parameter changes, so what it sets holds for this block.
        if (s.beforeBlock)
            s.beforeBlock(plugin, start);
        sendMidi(plugin, midi, start, n, nextMidi);
        std::copy_n(left.begin() + start, n, inL.begin());
        std::copy_n(right.begin() + start, n, inR.begin());
        float* in[2] = {inL.data(), inR.data()};
        float* outs[2] = {outL.data(), outR.data()};
        plugin.processReplacing(in, outs, n);
        std::copy_n(outL.begin(), n, out.left.begin() + start);
        std::copy_n(outR.begin(), n, out.right.begin() + start);
    }
    out.latencyAfterSamples = plugin.latencySamples();
    plugin.dispatch(vst::kOpMainsChanged, 0, 0);
    return out;
}

// Pitch is centred at 0.5, the value pitchValue gives for 0 semitones.
std::vector<ParameterValue> plainLeadParameters() {
    using namespace param;
    // Formant at 0 as well: the natural voice shifts the formants for real, and a shifted
    // voice is not a delayed copy of the input.
    return {{kHardTune, 0.f},    {kSnap, 0.f},   {kPitch, 0.5f}, {kFormant, 0.5f},
            {kDryWet, 1.f},      {kVoices, 0.f}, {kBacker, 0.f}, {kLayerMix, 0.f},
            {kSpaceAmount, 0.f}, {kWarpMix, 0.f}};
}

// The delay must not be negative. An empty range returns with compared and mismatches both 0, so
// check compared as well before taking the result as a match.
DelayedCopy compareWithDelayedInput(const std::vector<float>& in, const std::vector<float>& out,
                                    long delay, long from) {
    DelayedCopy c;
    const long size = static_cast<long>(std::min(in.size(), out.size()));
    // Starting no earlier than delay keeps n - delay from going below zero.
    for (long n = std::max(from, delay); n < size; ++n) {
        ++c.compared;
        if (out[static_cast<std::size_t>(n)] != in[static_cast<std::size_t>(n - delay)]) {
            if (c.mismatches++ == 0)
                c.firstMismatch = n;
        }
    }
    if (c.mismatches == 0)
        return c;
    const long window = 2048;
    // A delay of 3000 searches lags up to 12000; a delay of 1000 searches up to 8192.
    const long maxLag = std::max(4 * delay, 8192L);
    // Each lag tests the same 2048 input frames, starting at from, against a later stretch of
    // output, so the match counts are comparable. If the signal is too short for one window,
    // bestLag stays -1.
    for (long lag = 0; lag <= maxLag && from + lag + window <= size; ++lag) {
        long matches = 0;
        for (long n = from + lag; n < from + lag + window; ++n) {
            matches += out[static_cast<std::size_t>(n)] == in[static_cast<std::size_t>(n - lag)];
        }
        // The strict comparison lets the smallest lag win a tie, and a lag without matches is
        // never chosen.
        if (matches > c.bestLagMatches) {
            c.bestLagMatches = matches;
            c.bestLag = lag;
        }
    }
    return c;
}

std::string describe(const DelayedCopy& c, long delay, double sampleRateHz) {
    char text[320];
    const double ms = toMs(static_cast<double>(delay), sampleRateHz);
    if (c.mismatches == 0) {
        std::snprintf(text, sizeof text,
                      "the input delayed by the reported %ld samples (%.2f ms), bit for bit, "
                      "over %ld samples",
                      delay, ms, c.compared);
        return text;
    }
    // The 2048 in this text must stay equal to window in compareWithDelayedInput.
    std::snprintf(text, sizeof text,
                  "expected the input delayed by the reported %ld samples (%.2f ms): %ld of %ld "
                  "samples differ, the first at frame %ld; the output matches the input best "
                  "delayed by %ld samples (%.2f ms, %ld of 2048 samples exact)",
                  delay, ms, c.mismatches, c.compared, c.firstMismatch, c.bestLag,
                  toMs(static_cast<double>(c.bestLag), sampleRateHz), c.bestLagMatches);
    return text;
}

// The 0..1 range spans 96 semitones around 0.5: 12 gives 0.625, and -48 gives 0. Larger shifts are
// not clamped.
float pitchValue(double semitones) {
    return static_cast<float>(0.5 + semitones / 96.0);
}

double toMs(double samples, double sampleRateHz) {
    return 1000.0 * samples / sampleRateHz;
}

std::string modeName(const Mode& m) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f kHz %s", m.rateHz / 1000.0, m.live ? "live" : "studio");
    return text;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Mode.
void PrintTo(const Mode& m, std::ostream* out) {
    *out << modeName(m);
}

}  // namespace qv::test
