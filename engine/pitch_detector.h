// The pitch detector: a band-limited mono copy of the input, halved in rate, searched
// with a normalised difference function a few hundred times per second.
//
// All state lives in this record, which the engine owns; nothing here allocates (the
// rings and work arrays are fixed-size members).
#pragma once

#include <array>

#include "dsp/biquad.h"

namespace qv {

inline constexpr int kAnalysisRingLength = 2048;  // a power of two, input samples
inline constexpr int kAnalysisHalfLength = kAnalysisRingLength / 2;

// What the detector knows of the engine when it runs an analysis.
struct AnalysisContext {
    float sampleRateHz;
    bool liveMode;
    float hardTune;  // 0..1
    bool midiLive;   // the target mode is MIDI live
};

struct PitchDetector {
    // [audio thread kept out] Reset values; designs the pre-filter for the rate.
    void reset(float sampleRateHz) noexcept;
    // [audio thread kept out] Clears signal state, keeps the designs.
    void flush(float sampleRateHz) noexcept;

    // [audio] One wet input sample pair into the analysis ring.
    void feed(float left, float right) noexcept {
        float mono = 0.5f * (left + right);
        for (dsp::Biquad& f : preFilter) mono = f.process(mono);
        analysisRing[static_cast<std::size_t>(analysisIndex)] = mono;
        analysisIndex = (analysisIndex + 1) & (kAnalysisRingLength - 1);
    }

    // [audio] Runs one analysis over the newest 2048 samples and publishes the result
    // in detectedHz, detectedNote and confidence. Bounded work, no allocation.
    void analyse(const AnalysisContext& ctx) noexcept;

    // Published detection: frequency (0 when unvoiced), MIDI note (kept when detection
    // fails), confidence 0..1.
    float detectedHz = 0.f;
    float detectedNote = 0.f;
    float confidence = 0.f;

    int lookback = 350;  // window plus chosen lag, decimated samples
    int lastLag = -1;
    int trackRuns = 0;  // consecutive analyses on the tracking path
    float pendingJumpHz = 0.f;
    float pitchJitter = 0.f;
    float prevNote = 0.f;
    // Which path the last analysis took, for tests and benchmarks.
    enum class Path { None, Quiet, Tracking, Full } lastPath = Path::None;

    std::array<dsp::Biquad, 3> preFilter{};
    std::array<float, kAnalysisRingLength> analysisRing{};
    int analysisIndex = 0;
    std::array<float, kAnalysisHalfLength> decimated{};
    std::array<float, kAnalysisHalfLength> diffValues{};
    std::array<float, kAnalysisHalfLength> normDiff{};
    std::array<float, 3> medianBuffer{};
    int medianIndex = 0;

private:
    struct Window {
        int start;   // first decimated sample of the window
        int length;  // decimated samples, a multiple of 4
        int minLag;
        int maxLag;
        float energy;
    };
    float difference(const Window& w, int lag) const noexcept;
    void recomputeExact(const Window& w, int from, int to) noexcept;
    int trackingSearch(const Window& w, float& depth) noexcept;
    int fullSearch(const Window& w, const AnalysisContext& ctx, float& depth) noexcept;
    // Quiet input and every failed analysis: unvoiced, tracking back to the full search.
    void publishUnvoiced() noexcept;
};

}  // namespace qv
