// The engine's block process.
//
// Every stage runs per sample. What is decided less often than per sample (the values
// derived from the settings, the filter redesigns, silence, sleep and idle) is decided per
// sub-block of a fixed length counted from the last reset, never per host block, and
// every per-sample rule counts from the same running counter: so the output is the same
// for any block length the host uses. Nothing is buffered, and the one delay is the
// engine's latency: the processed voice is centred on it (see the shifter), and the dry
// part of the mix is delayed by exactly it, so the two sum without comb filtering. The
// host's MIDI events are applied at their sample, one latency on, when the audio sung at
// their moment reaches the shifters. Silence: after enough silent sub-blocks the voice
// path falls asleep (the effect tails keep ringing), and once the output has died away
// the engine goes idle and only writes zeros; the first sample with signal wakes it.
#include "engine/block_process.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/fast_math.h"
#include "dsp/flush_denormals.h"
#include "engine/effects/engine_setup.h"
#include "engine/voice_path.h"

namespace qv {
namespace {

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

bool hasSignal(float left, float right) noexcept {
    return std::fabs(left) > kSilenceThreshold || std::fabs(right) > kSilenceThreshold;
}

// One sample through the dry delay line: writes x, returns the sample one latency old.
struct DrySample {
    float left;
    float right;
};

DrySample delayDry(EngineState& engine, float left, float right) noexcept {
    const int length = static_cast<int>(engine.dryLeft.size());
    if (length < 1)
        return {left, right};
    int w = engine.dryWrite;
    engine.dryLeft[static_cast<std::size_t>(w)] = left;
    engine.dryRight[static_cast<std::size_t>(w)] = right;
    int r = w - std::min(engine.latencySamples, length - 1);
    if (r < 0)
        r += length;
    engine.dryWrite = w + 1 < length ? w + 1 : 0;
    return {engine.dryLeft[static_cast<std::size_t>(r)],
            engine.dryRight[static_cast<std::size_t>(r)]};
}

// A smoothed value that lands exactly on its target, so that a settled mix or gain is
// exact: DryWet 0 at 0 dB passes the delayed input bit for bit.
float approach(float value, float target, float coeff) noexcept {
    const float next = value + coeff * (target - value);
    return std::fabs(target - next) < 1e-6f ? target : next;
}

void applyDueMidi(EngineState& engine) noexcept {
    if (engine.sampleCounter >= engine.midiQueue.nextDue()) {
        engine.midiQueue.applyDue(engine.sampleCounter,
                                  [&](MidiMessage m) { engine.midi.apply(m); });
    }
}

void beginHostBlock(EngineState& engine) noexcept {
    engine.latencySamples = engineLatencySamples(engine.sampleRate, engine.liveMode);
    // The pitch-synchronous grains sound a new ratio about a period later than the
    // resampling heads do (a grain takes its middle a period after it starts): the events
    // go to them that much earlier.
    int delay = engine.latencySamples;
    if (engine.formantMode == kFormantNatural)
        delay -= static_cast<int>(std::clamp(engine.smoothedPeriod, 0.f, 0.4f * delay));
    engine.midiQueue.schedule(engine.sampleCounter, delay);
}

// Non-finite samples become silence, and so do subnormal ones: the engine computes with
// them flushed to zero anyway, and the dry line hands its samples out as they are.
float guardInput(float x) noexcept {
    return std::isfinite(x) && std::fabs(x) >= std::numeric_limits<float>::min() ? x : 0.f;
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

void updateSleep(EngineState& engine, const SubBlockStats& sub, int n) noexcept {
    const bool hadSignal = sub.hadSignal;
    const float processedPeak = sub.processedPeak;
    const float outputPeak = sub.outputPeak;
    const int needed =
        std::max(32, 4 + static_cast<int>(0.45f * engine.sampleRate / std::max(n, 1)));
    if (!engine.asleep) {
        if (!hadSignal && processedPeak < kSilenceThreshold &&
            engine.inputEnvelope < kSilenceThreshold) {
            ++engine.silentBlocks;
            if (engine.silentBlocks >= needed)
                engine.asleep = true;
        } else {
            engine.silentBlocks = 0;
        }
        // Between phrases the input is rarely digital silence; a gate that has stayed
        // closed as long puts the voice path to sleep instead.
        if (!sub.gateOpen && processedPeak < kSilenceThreshold && engine.voiceSleepAllowed) {
            if (!engine.voiceAsleep && ++engine.gatedBlocks >= needed)
                engine.voiceAsleep = true;
        } else {
            engine.gatedBlocks = 0;
            engine.voiceAsleep = false;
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

namespace {

// The start of a sub-block: redesigns that are due, and every value derived from the
// settings for the samples that follow.
void beginSubBlock(EngineState& engine) noexcept {
    if (engine.filtersDirty.exchange(false, std::memory_order_acq_rel))
        applyFilters(engine);
    engine.context = deriveBlockContext(engine);
    const BlockContext& ctx = engine.context;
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
    engine.subBlock = SubBlockStats{};
    engine.contextValid = true;
}

struct BlockPeaks {
    float input = 0.f;
    float output = 0.f;
};

// One sample of the whole frame.
void processSample(EngineState& engine, float inLeft, float inRight, float& outLeft,
                   float& outRight, BlockPeaks& peaks) noexcept {
    applyDueMidi(engine);
    const float dryL = guardInput(inLeft);
    const float dryR = guardInput(inRight);
    // Bypass writes the host's samples into the line as they are.
    DrySample dry = delayDry(engine, dryL, dryR);
    dry.left = guardInput(dry.left);
    dry.right = guardInput(dry.right);
    SubBlockStats& sub = engine.subBlock;

    if (hasSignal(dryL, dryR)) {
        sub.hadSignal = true;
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
        outLeft = 0.f;
        outRight = 0.f;
        return;
    }

    const BlockContext& ctx = engine.context;
    const WorkingValues& w = engine.working;
    const bool every16 = (engine.sampleCounter & 15) == 0;
    if (engine.fadeGain < 1.f)
        engine.fadeGain = std::min(engine.fadeGain + ctx.fadeStep, 1.f);

    float procL = 0.f;
    float procR = 0.f;
    if (!engine.asleep) {
        float wetL = dryL;
        float wetR = dryR;
        // The auto-level sees the gate of the previous sample, which it follows.
        engine.dynamics.autoLevel(wetL, wetR, engine.inputGate);
        peaks.input = std::max(peaks.input, std::max(std::fabs(wetL), std::fabs(wetR)));

        updateInputGate(engine, wetL, wetR);
        wetL *= engine.inputGate;
        wetR *= engine.inputGate;
        if (engine.inputGate > kVoiceSleepGate) {
            sub.gateOpen = true;
            engine.voiceAsleep = false;
        }
        if (engine.voiceResting && !engine.voiceAsleep)
            wakeVoicePath(engine);
        if (engine.voiceResting) {
            restVoicePath(engine, wetL, wetR);
        } else if (engine.voiceAsleep) {
            // What reaches the voice path is far below hearing; it goes on deciding, and
            // is silent, until everything it holds has run out.
            processVoicePath(engine, ctx.voice, wetL, wetR, every16, false);
            engine.voiceResting = voicePathCanRest(engine);
        } else {
            engine.dynamics.deEss(wetL, wetR);
            const StereoSample voice = processVoicePath(engine, ctx.voice, wetL, wetR, every16);
            procL = engine.tone.process(0, voice.left, w.clarity, w.warmth);
            procR = engine.tone.process(1, voice.right, w.clarity, w.warmth);
            engine.dynamics.compress(procL, procR);
            if (ctx.multiband)
                engine.multiband.process(procL, procR, engine.sampleRate);
            sub.processedPeak =
                std::max(sub.processedPeak, std::max(std::fabs(procL), std::fabs(procR)));
        }
    }

    // Space and Warp run even while the voice path sleeps, so their tails go on.
    engine.space.processStage(procL, procR);
    engine.warp.process(procL, procR);

    engine.wetSmoothed = approach(engine.wetSmoothed, ctx.wetAmount, 0.005f);
    engine.gainSmoothed = approach(engine.gainSmoothed, w.outGain, 0.005f);
    const float wet = engine.wetSmoothed;
    const float gain = engine.gainSmoothed * engine.fadeGain;
    outLeft = safetyClip((wet * procL + (1.f - wet) * dry.left) * gain);
    outRight = safetyClip((wet * procR + (1.f - wet) * dry.right) * gain);
    const float peak = std::max(std::fabs(outLeft), std::fabs(outRight));
    sub.outputPeak = std::max(sub.outputPeak, peak);
    peaks.output = std::max(peaks.output, peak);
}

}  // namespace

void processBlock(EngineState& engine, const float* inL, const float* inR, float* outL, float* outR,
                  int n) noexcept {
    dsp::ScopedFlushDenormals flushDenormals;
    beginHostBlock(engine);
    BlockPeaks peaks;
    for (int i = 0; i < n; ++i) {
        if (engine.sampleCounter % kSubBlockSamples == 0 || !engine.contextValid)
            beginSubBlock(engine);
        float left;
        float right;
        processSample(engine, inL[i], inR[i], left, right, peaks);
        outL[i] = left;
        outR[i] = right;
        ++engine.sampleCounter;
        if (engine.sampleCounter % kSubBlockSamples == 0) {
            const SubBlockStats& sub = engine.subBlock;
            updateSleep(engine, sub, kSubBlockSamples);
        }
    }
    if (engine.idle) {
        engine.published.inputMeter = decayMeter(engine.published.inputMeter);
        engine.published.outputMeter = decayMeter(engine.published.outputMeter);
        return;
    }
    publishAfterBlock(engine, outL, outR, n, peaks.input, peaks.output);
}

void delayInput(EngineState& engine, const float* inL, const float* inR, float* outL, float* outR,
                int n) noexcept {
    beginHostBlock(engine);
    engine.contextValid = false;  // processing resumes with values derived then
    for (int i = 0; i < n; ++i) {
        applyDueMidi(engine);
        const DrySample dry = delayDry(engine, inL[i], inR[i]);
        outL[i] = dry.left;
        outR[i] = dry.right;
        ++engine.sampleCounter;
    }
}

}  // namespace qv
