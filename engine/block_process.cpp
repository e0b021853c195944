// The engine's block process.
//
// There is no internal sub-block buffering: every stage runs per sample inside one loop
// over the host's block, so any block length from one sample up behaves the same and
// adds no latency of its own. Work that needs transcendental functions is derived once
// in the preamble. Silence is detected per block: after enough silent blocks the voice
// path falls asleep (the effect tails keep ringing), and once the output has died away
// the engine goes idle and only writes zeros.
#include "engine/block_process.h"

#include <algorithm>
#include <cmath>

#include "dsp/fast_math.h"
#include "dsp/flush_denormals.h"
#include "engine/effects/engine_setup.h"
#include "engine/voice_path.h"

namespace qv {
namespace {

// Values the frame shares for one block.
struct BlockContext {
    VoiceBlock voice;
    bool multiband;  // the punch hard-tune colour
    float wetAmount;
    float fadeStep;
};

BlockContext deriveBlockContext(const EngineState& engine) noexcept {
    const WorkingValues& w = engine.working;
    BlockContext ctx{};
    ctx.voice = deriveVoiceBlock(engine);
    const float h = ctx.voice.correction.hardTune;
    ctx.multiband = engine.multibandTune && h > 0.01f;
    // Hard tuning pulls the mix towards the processed voice whatever DryWet says.
    ctx.wetAmount = std::clamp(w.dryWet + h * (1.f - w.dryWet), 0.f, 1.f);
    ctx.fadeStep = 1.f / std::max(0.004f * engine.sampleRate, 64.f);
    return ctx;
}

bool blockHasSignal(const float* inL, const float* inR, int n) noexcept {
    for (int i = 0; i < n; ++i) {
        if (std::fabs(inL[i]) > kSilenceThreshold || std::fabs(inR[i]) > kSilenceThreshold) {
            return true;
        }
    }
    return false;
}

float guardInput(float x) noexcept {
    return std::isfinite(x) ? x : 0.f;
}

float decayMeter(float meter) noexcept {
    const float m = meter * 0.8f;
    return m > kSilenceThreshold ? m : 0.f;
}

// Peak envelope of the levelled input and the gate it drives; the hysteresis between
// the open and close thresholds keeps breaths from chattering the gate.
void updateInputGate(EngineState& engine, float left, float right) noexcept {
    const float peak = std::max(std::fabs(left), std::fabs(right));
    float env = engine.inputEnvelope;
    env += (peak > env ? engine.envelopeAttack : engine.envelopeRelease) * (peak - env);
    engine.inputEnvelope = env;
    float target;
    if (engine.inputGate > 0.5f) {
        target = env < 0.0005f ? 0.f : 1.f;
    } else {
        target = env > 0.001f ? 1.f : 0.f;
    }
    engine.inputGate +=
        (target > engine.inputGate ? 0.008f : 0.0008f) * (target - engine.inputGate);
}

void publishAfterBlock(EngineState& engine, const float* outL, const float* outR, int n,
                       float inputPeak, float outputPeak) noexcept {
    Published& pub = engine.published;
    pub.inputMeter = 0.8f * pub.inputMeter + 0.2f * inputPeak;
    pub.outputMeter = 0.8f * pub.outputMeter + 0.2f * outputPeak;
    pub.almGainDb = engine.dynamics.almGainDb();
    pub.deEssGainDb = engine.dynamics.deEssGainDb();
    pub.compGainDb = engine.dynamics.compGainDb();
    pub.duckGainDb = engine.space.duckGainDb();
    pub.activityScore = engine.activity.score;

    const PitchDetector& d = engine.detector;
    pub.detectedHz = d.detectedHz;
    pub.detectedNote = d.detectedNote;
    pub.confidence = d.confidence;
    pub.targetNote = engine.correction.targetNote;
    const float detected = d.detectedNote;
    const float target = engine.correction.targetNote;
    const float shown = detected > 20.f ? target : 0.f;
    pub.shownTarget = shown;
    pub.shownCents = (detected > 20.f && shown > 20.f) ? (detected - shown) * 100.f : 0.f;

    const int h = pub.historyIndex;
    pub.pitchHistory[h] = detected;
    pub.targetHistory[h] = shown;
    pub.historyIndex = (h + 1) % kHistoryLength;

    // outL/outR hold the final output; with a mono output both point at the same buffer.
    int s = pub.scopeIndex;
    for (int i = 0; i < n; ++i) {
        pub.scopeRing[s] = 0.5f * (outL[i] + outR[i]);
        s = (s + 1) % kScopeLength;
    }
    pub.scopeIndex = s;
}

void updateSleep(EngineState& engine, bool hadSignal, float processedPeak, float outputPeak,
                 int n) noexcept {
    if (!engine.asleep) {
        if (!hadSignal && processedPeak < kSilenceThreshold &&
            engine.inputEnvelope < kSilenceThreshold) {
            ++engine.silentBlocks;
            const int needed =
                std::max(32, 4 + static_cast<int>(0.45f * engine.sampleRate / std::max(n, 1)));
            if (engine.silentBlocks >= needed)
                engine.asleep = true;
        } else {
            engine.silentBlocks = 0;
        }
    }
    if (hadSignal) {
        engine.quietBlocks = 0;
    } else if (engine.asleep && outputPeak < kSilenceThreshold) {
        if (++engine.quietBlocks >= 16)
            engine.idle = true;
    } else {
        engine.quietBlocks = 0;
    }
}

}  // namespace

float safetyClip(float x) noexcept {
    const float a = std::fabs(x);
    if (a <= 0.85f)
        return x;
    const float knee = 0.85f + 0.13f * dsp::sat(7.692308f * (a - 0.85f));
    return x < 0.f ? -knee : knee;
}

void processBlock(EngineState& engine, const float* inL, const float* inR, float* outL, float* outR,
                  int n) noexcept {
    dsp::ScopedFlushDenormals flushDenormals;

    const bool hasSignal = blockHasSignal(inL, inR, n);
    if (hasSignal) {
        if (engine.idle || engine.asleep)
            engine.fadeGain = 0.f;
        engine.idle = false;
        engine.hasHadSignal = true;
        engine.asleep = false;
        engine.quietBlocks = 0;
        engine.silentBlocks = 0;
    } else if (!engine.hasHadSignal) {
        engine.idle = true;
    }

    if (engine.idle) {
        std::fill(outL, outL + n, 0.f);
        if (outR != outL)
            std::fill(outR, outR + n, 0.f);
        engine.published.inputMeter = decayMeter(engine.published.inputMeter);
        engine.published.outputMeter = decayMeter(engine.published.outputMeter);
        return;
    }

    if (engine.filtersDirty.exchange(false, std::memory_order_acq_rel))
        applyFilters(engine);

    const BlockContext ctx = deriveBlockContext(engine);
    engine.lead.aaBlend = 0.f;
    const WorkingValues& w = engine.working;
    engine.dynamics.setSettings({w.almAmount, w.almTarget, w.deEssAmount, w.deEssThreshold,
                                 w.compThreshold, w.compRatio, w.compMode});
    if (ctx.multiband)
        engine.multiband.setAmount(0.62 * ctx.voice.correction.hardTune);
    engine.warp.configure(w.warp);
    engine.space.setSettings(w.space);
    if (engine.spaceDirty) {
        engine.space.reconfigure();
        engine.spaceDirty = false;
    }
    engine.space.setMix(w.spaceAmount, w.spaceDuck);
    const bool asleep = engine.asleep;
    const float outGain = w.outGain;
    float fadeGain = engine.fadeGain;
    float wetSmoothed = engine.wetSmoothed;
    float gainSmoothed = engine.gainSmoothed;
    float inputPeak = 0.f;
    float processedPeak = 0.f;
    float outputPeak = 0.f;

    for (int i = 0; i < n; ++i) {
        const bool every16 = (i & 15) == 0;
        if (fadeGain < 1.f)
            fadeGain = std::min(fadeGain + ctx.fadeStep, 1.f);

        const float dryL = guardInput(inL[i]);
        const float dryR = guardInput(inR[i]);
        float procL = 0.f;
        float procR = 0.f;

        if (!asleep) {
            float wetL = dryL;
            float wetR = dryR;
            // The auto-level sees the gate of the previous sample, which it follows.
            engine.dynamics.autoLevel(wetL, wetR, engine.inputGate);
            inputPeak = std::max(inputPeak, std::max(std::fabs(wetL), std::fabs(wetR)));

            updateInputGate(engine, wetL, wetR);
            wetL *= engine.inputGate;
            wetR *= engine.inputGate;
            engine.dynamics.deEss(wetL, wetR);

            const StereoSample voice = processVoicePath(engine, ctx.voice, wetL, wetR, every16);

            procL = engine.tone.process(0, voice.left, w.clarity, w.warmth);
            procR = engine.tone.process(1, voice.right, w.clarity, w.warmth);
            engine.dynamics.compress(procL, procR);
            if (ctx.multiband)
                engine.multiband.process(procL, procR, engine.sampleRate);
            processedPeak = std::max(processedPeak, std::max(std::fabs(procL), std::fabs(procR)));
        }

        // Space and Warp run even while the voice path sleeps, so their tails go on.
        engine.space.processStage(procL, procR);
        engine.warp.process(procL, procR);

        wetSmoothed += 0.005f * (ctx.wetAmount - wetSmoothed);
        gainSmoothed += 0.005f * (outGain - gainSmoothed);
        const float gain = gainSmoothed * fadeGain;
        const float outLeft = safetyClip((wetSmoothed * procL + (1.f - wetSmoothed) * dryL) * gain);
        const float outRight =
            safetyClip((wetSmoothed * procR + (1.f - wetSmoothed) * dryR) * gain);
        outL[i] = outLeft;
        outR[i] = outRight;
        outputPeak = std::max(outputPeak, std::max(std::fabs(outLeft), std::fabs(outRight)));
    }

    engine.fadeGain = fadeGain;
    engine.wetSmoothed = wetSmoothed;
    engine.gainSmoothed = gainSmoothed;

    publishAfterBlock(engine, outL, outR, n, inputPeak, outputPeak);
    updateSleep(engine, hasSignal, processedPeak, outputPeak, n);
}

}  // namespace qv
