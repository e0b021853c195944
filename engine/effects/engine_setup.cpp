// Construction, reset and flush of the engine state.
//
// resetEngine is the only place that allocates: every ring is sized here for the rate,
// so the audio path never has to. Buffers that already have the requested size keep
// their storage and are cleared.
#include "engine/effects/engine_setup.h"

#include <algorithm>
#include <cmath>

namespace qv {
namespace {

// Stands in when resetEngine is given 8000 Hz or less, or NaN, which fails its comparison too.
constexpr float kDefaultSampleRateHz = 44100.f;
constexpr float kRestingPitchHz = 160.f;

// An idle engine leaves processBlock before publishAfterBlock, so gains left here would stay on
// display until sound returns.
void clearPublishedGains(EngineState& engine) noexcept {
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

// Contents are cleared by clearRings.
void sizeRing(std::vector<float>& ring, int length) {
    ring.resize(static_cast<std::size_t>(length));
}

// Needs ringLength and the ring sizes already set, since resizing alone keeps old samples.
void clearRings(EngineState& engine) noexcept {
    for (auto* ring : {&engine.ringLeft, &engine.ringRight, &engine.pitchTrack, &engine.dryLeft,
                       &engine.dryRight}) {
        std::fill(ring->begin(), ring->end(), 0.f);
    }
    engine.writePosition = 0;
    engine.sameChannelRun = engine.ringLength;  // both all zeros
    engine.trackValue = 0.f;
    engine.dryWrite = 0;
    // Zero is a multiple of kSubBlockSamples, so the next sample opens a fresh sub-block and the
    // sub-block grid starts there.
    engine.sampleCounter = 0;
    engine.contextValid = false;
    engine.subBlock = SubBlockStats{};
    // Due times are compared with sampleCounter. After the restart at 0, an event left over as due
    // at 100000 would sound 100000 samples late.
    engine.midiQueue.clear();
}

// Reads sampleRate, which must already be set: at 44100 Hz the resting period is 44100 / 160 =
// 275.6 samples.
void clearDetection(EngineState& engine) noexcept {
    Published& pub = engine.published;
    pub.detectedHz = 0.f;
    pub.detectedNote = 0.f;
    pub.confidence = 0.f;
    // Not shown as a target, because publishAfterBlock publishes 0 while the detected note is 20
    // or lower.
    pub.targetNote = 60.f;
    engine.lastVoicedHz = kRestingPitchHz;
    engine.smoothedPeriod = engine.sampleRate / kRestingPitchHz;
    engine.periodValid = false;
    engine.heldPeriod = engine.smoothedPeriod;
    engine.pendingPeriod = engine.smoothedPeriod;
    engine.periodJumpSamples = 0;
    engine.periodPitch = -1.f;
    engine.periodVoicedHz = -1.f;
}

void clearCorrection(EngineState& engine) noexcept {
    Correction& c = engine.correction;
    c.heldTarget = 0.f;
    c.targetNote = 60.f;
    c.rawCorrection = 0.f;
    c.correction = 0.f;
    c.holdCounter = 0;
    // Starts at the knob's present value, so the smoothing has no distance to cover from zero.
    c.smoothedPitchKnob = engine.working.pitchSemitones;
    c.ratioTarget = 1.f;
    c.leadRatio = 1.f;
    c.sungReference = 0.f;
    c.octaveSlipSamples = 0;
    c.centre = 0.f;
    c.centreMoving = false;
    c.centreNearSamples = 0;
    c.centreTarget = 0.f;
    c.centreOffset = 0.f;
    c.chaseFrom = 0.f;
    c.chaseOffset = 0.f;
    c.chaseNote = 0.f;
}

}  // namespace

EngineState::EngineState() {
    applyLayerPreset(*this, 2);
    resetEngine(*this, kDefaultSampleRateHz);
}

// Keeps what loadLayerPreset returns, not m itself, as the current preset.
void applyLayerPreset(EngineState& engine, int m) noexcept {
    engine.layerPreset = loadLayerPreset(engine.layers, m);
    engine.layersSteered = true;
}

// The rate and ring length come first because the later steps read them, and applyFilters comes
// last because it designs into voices that initVoices has set up. Resizing may allocate and throw,
// hence no noexcept.
void resetEngine(EngineState& engine, float sampleRateHz) {
    const float rate = sampleRateHz > 8000.f ? sampleRateHz : kDefaultSampleRateHz;
    engine.sampleRate = rate;
    engine.ringLength = static_cast<int>(0.75f * rate);
    sizeRing(engine.ringLeft, engine.ringLength);
    sizeRing(engine.ringRight, engine.ringLength);
    sizeRing(engine.pitchTrack, engine.ringLength);
    // Either latency mode may come on without another reset.
    const int maxDelay =
        std::max(engineLatencySamples(rate, false), engineLatencySamples(rate, true));
    // delayDry writes before it reads, so a delay of D needs D + 1 slots. With D = 4 and 5 slots,
    // writing slot 2 reads slot 3, the oldest; with 4 slots the delay would be cut to 3.
    sizeRing(engine.dryLeft, maxDelay + 1);
    sizeRing(engine.dryRight, maxDelay + 1);
    clearRings(engine);
    engine.lead.sizeDelay(maxDelay);
    engine.latencySamples = engineLatencySamples(rate, engine.liveMode);
    engine.context = BlockContext{};

    engine.detector.reset(rate);
    initVoices(engine.voices, rate);
    engine.warp.reset(rate);
    engine.space.reset(rate);
    engine.lead.reset(rate);
    engine.activity.reset(rate);
    engine.multiband.reset(rate);
    engine.dynamics.reset(rate);
    engine.tone.resetStates();

    // One-pole coefficients with time constants of 1 ms up and 120 ms down: about 0.0224 and
    // 0.00019 at 44100 Hz.
    engine.envelopeAttack = static_cast<float>(1.0 - std::exp(-1.0 / (0.001 * rate)));
    engine.envelopeRelease = static_cast<float>(1.0 - std::exp(-1.0 / (0.12 * rate)));
    engine.inputEnvelope = 0.f;
    engine.inputGate = 0.f;
    clearDetection(engine);
    clearCorrection(engine);

    engine.midi.clearHeld();
    clearPublishedGains(engine);
    applyFilters(engine);
}

// Also runs on the audio path, from beginSubBlock, when filtersDirty was set.
void applyFilters(EngineState& engine) noexcept {
    const WorkingValues& w = engine.working;
    FormantProfile profile{};
    // An index the provider rejects falls back to profile 0. With no provider, or if that fails
    // too, the formant filters keep their last design and only the tone stage is redesigned.
    if (engine.formantProfiles != nullptr &&
        (engine.formantProfiles(w.profileIndex, profile) || engine.formantProfiles(0, profile))) {
        designFormantFilters(engine.voices, profile, w.formantSemitones, w.pitchSemitones,
                             w.formantVariation, engine.sampleRate);
    }
    engine.tone.design(engine.sampleRate, w.lowCutHz, w.highCutHz, engine.bodyBoost, w.clarity);
}

void clearSilenceState(EngineState& engine) noexcept {
    engine.quietBlocks = 0;
    engine.silentBlocks = 0;
    engine.gatedBlocks = 0;
    engine.voiceAsleep = false;
    engine.voiceResting = false;
    engine.restedSamples = 0;
    engine.idle = false;
    engine.asleep = false;
}

// Restarts the signal state at the current rate: ring sizes, latency and envelope coefficients
// stay, so nothing is resized here.
void flushEngine(EngineState& engine) noexcept {
    clearRings(engine);
    engine.detector.flush(engine.sampleRate);
    engine.inputEnvelope = 0.f;
    engine.inputGate = 0.f;
    clearDetection(engine);
    clearCorrection(engine);
    flushVoices(engine.voices);
    engine.lead.flush(engine.sampleRate);
    engine.activity.flush();
    engine.multiband.flush();
    engine.dynamics.flush();
    engine.space.clear();
    engine.tone.resetStates();
    clearScope(engine);
    engine.midi.clearHeld();
    clearPublishedGains(engine);
    clearSilenceState(engine);
    // Until a sample with signal arrives, processSample goes idle at once instead of waiting for
    // updateSleep to count silent sub-blocks.
    engine.hasHadSignal = false;
}

}  // namespace qv
