// Construction, reset and flush of the engine state.
#include "engine/effects/engine_setup.h"

#include <cmath>

namespace qv {
namespace {

constexpr float kDefaultSampleRateHz = 44100.f;

void clearPublishedGains(EngineState& engine) noexcept {
    engine.almGainDb = 0.f;
    engine.deEssGainDb = 0.f;
    engine.compGainDb = 0.f;
    engine.duckGainDb = 0.f;
    Published& pub = engine.published;
    pub.almGainDb = 0.f;
    pub.deEssGainDb = 0.f;
    pub.compGainDb = 0.f;
    pub.duckGainDb = 0.f;
}

void clearScope(EngineState& engine) noexcept {
    for (auto& s : engine.published.scopeRing) s = 0.f;
    engine.published.scopeIndex = 0;
}

}  // namespace

EngineState::EngineState() {
    applyLayerPreset(*this, 2);
    resetEngine(*this, kDefaultSampleRateHz);
}

void applyLayerPreset(EngineState& engine, int m) noexcept {
    engine.layerPreset = loadLayerPreset(engine.layers, m);
    engine.layersSteered = true;
}

void resetEngine(EngineState& engine, float sampleRateHz) {
    const float rate = sampleRateHz > 8000.f ? sampleRateHz : kDefaultSampleRateHz;
    engine.sampleRate = rate;
    engine.ringLength = static_cast<int>(0.75f * rate);

    engine.envelopeAttack = static_cast<float>(1.0 - std::exp(-1.0 / (0.001 * rate)));
    engine.envelopeRelease = static_cast<float>(1.0 - std::exp(-1.0 / (0.12 * rate)));
    engine.inputEnvelope = 0.f;
    engine.inputGate = 0.f;

    engine.midi.clearHeld();
    clearPublishedGains(engine);
}

void clearSilenceState(EngineState& engine) noexcept {
    engine.quietBlocks = 0;
    engine.silentBlocks = 0;
    engine.idle = false;
    engine.asleep = false;
}

void flushEngine(EngineState& engine) noexcept {
    engine.inputEnvelope = 0.f;
    engine.inputGate = 0.f;
    engine.published.targetNote = 60.f;
    engine.published.detectedHz = 0.f;
    engine.published.detectedNote = 0.f;
    engine.published.confidence = 0.f;
    clearScope(engine);
    engine.midi.clearHeld();
    clearPublishedGains(engine);
    clearSilenceState(engine);
    engine.hasHadSignal = false;
}

}  // namespace qv
