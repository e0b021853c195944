// The pitch detector: a band-limited mono copy of the input, halved in rate, searched
// with a normalised difference function a few hundred times per second.
//
// All state lives in this record, which the engine owns; nothing here allocates (the
// rings and work arrays are fixed-size members).
#pragma once

#include <array>
#include <cstdint>

#include "dsp/biquad.h"

namespace qv {

inline constexpr int kAnalysisRingLength = 2048;  // a power of two, input samples
inline constexpr int kAnalysisHalfLength = kAnalysisRingLength / 2;

// What the detector publishes: from below a bass's lowest notes to a soprano's highest
// (whistle notes excepted). The search reaches down to 55 Hz.
inline constexpr float kLowestDetectedHz = 50.f;
inline constexpr float kHighestDetectedHz = 1500.f;

// What the detector knows of the engine when it runs an analysis.
struct AnalysisContext {
    float sampleRateHz;
    bool liveMode;
    float hardTune;  // 0..1
    bool midiLive;   // the target mode is MIDI live
    int hopSamples;  // input samples since the last analysis
};

struct PitchDetector {
    // [audio thread kept out] Reset values; designs the pre-filter for the rate.
    void reset(float sampleRateHz) noexcept;
    // [audio thread kept out] Clears signal state, keeps the designs.
    void flush(float sampleRateHz) noexcept;

    // [audio] One wet input sample pair in: filtered, then averaged with the sample before
    // it into the half-rate copy of the pairs that end on samples of its parity.
    void feed(float left, float right) noexcept {
        float mono = 0.5f * (left + right);
        for (dsp::Biquad& f : preFilter) mono = f.process(mono);
        const float pair = 0.5f * (previousMono + mono);
        previousMono = mono;
        HalfRate& half = halfRate[static_cast<std::size_t>(newestParity ^ 1)];
        half.pairs[static_cast<std::size_t>(half.write)] = pair;
        half.pairs[static_cast<std::size_t>(half.write + kAnalysisHalfLength)] = pair;
        half.write = (half.write + 1) & (kAnalysisHalfLength - 1);
        newestParity ^= 1;
    }

    // [audio] After samples that were not fed (the voice path resting on a closed gate):
    // the pairs go on ending on samples of the parity they would have, so that the
    // analyses fall on the same half-rate copy as in an engine fed throughout. What the
    // copies hold is the gate's silence either way.
    void skipped(std::int64_t samples) noexcept {
        if ((samples & 1) != 0)
            newestParity ^= 1;
    }

    // [audio] Runs one analysis over the newest 2048 samples and publishes the result
    // in detectedHz, detectedNote and confidence. Bounded work, no allocation.
    void analyse(const AnalysisContext& ctx) noexcept;

    // Published detection: frequency (0 when unvoiced), MIDI note (kept when detection
    // fails), confidence 0..1.
    float detectedHz = 0.f;
    float detectedNote = 0.f;
    float confidence = 0.f;

    // Window plus chosen lag, decimated samples. Counted in input samples it is also how far
    // back the middle of the audio the detection compared lies.
    int lookback = 350;
    // Input samples by which the published value is older than that: the median of three
    // answers with the previous analysis while the pitch moves.
    int publishedAge = 0;
    int lastLag = -1;
    int trackRuns = 0;  // consecutive analyses on the tracking path
    float pendingJumpHz = 0.f;
    float pitchJitter = 0.f;
    float prevNote = 0.f;
    // Which path the last analysis took, for tests and benchmarks.
    enum class Path { None, Quiet, Tracking, Full } lastPath = Path::None;

    std::array<dsp::Biquad, 3> preFilter{};
    // The newest 2048 filtered samples at half the rate, kept as they arrive rather than
    // halved again at every analysis: the averages of the pairs ending on even samples and
    // of those ending on odd ones, each written twice (a mirrored ring), so that the 1024
    // pairs ending on the newest sample lie in one piece whatever the ring's position.
    struct HalfRate {
        std::array<float, 2 * kAnalysisHalfLength> pairs{};
        int write = 0;
    };
    std::array<HalfRate, 2> halfRate{};
    float previousMono = 0.f;
    int newestParity = 0;  // which of the two copies the newest sample's pair went into
    std::array<float, kAnalysisHalfLength> diffValues{};
    std::array<float, kAnalysisHalfLength> normDiff{};
    std::array<float, 3> medianBuffer{};
    int medianIndex = 0;

private:
    // The 1024 decimated samples of the current analysis, oldest first.
    const float* decimated() const noexcept {
        const HalfRate& half = halfRate[static_cast<std::size_t>(newestParity)];
        return half.pairs.data() + half.write;
    }
    struct Window {
        int start;   // first decimated sample of the window
        int length;  // decimated samples, a multiple of 4
        int minLag;
        int maxLag;
        float energy;
    };
    float difference(const Window& w, int lag) const noexcept;
    // The difference normalised per lag: d / (window energy + energy one lag earlier).
    float perLag(const Window& w, int lag) const noexcept;
    // The lowest per-lag value on lags within span of centre (and the search range), and
    // where; at is -1 when no lag is left.
    float lowestPerLag(const Window& w, int centre, int span, int& at) const noexcept;
    // The octave rule: whether a period of longLag explains the window better than half of
    // it, given the lowest per-lag values around both.
    static bool longerPeriodWins(float shortValue, float longValue) noexcept;
    void recomputeExact(const Window& w, int from, int to) noexcept;
    int trackingSearch(const Window& w, float& depth) noexcept;
    int fullSearch(const Window& w, const AnalysisContext& ctx, float& depth) noexcept;
    // Quiet input and every failed analysis: unvoiced, tracking back to the full search.
    void publishUnvoiced() noexcept;
};

}  // namespace qv
