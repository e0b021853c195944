// The voice path, per sample, in this order: feed the detector and analyse every hop;
// vocal activity and the consonant score; target and correction; the anti-alias and
// equaliser updates every 16 samples; the ring write; the lead voice (shifter,
// equaliser, formant filters, colour, consonant blend); the layers and the normaliser.
#include "engine/voice_path.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/fast_math.h"
#include "engine/grain_shifter.h"
#include "engine/pitch_track.h"

namespace qv {
namespace {

// Hops are counted on the engine's running counter, so an analysis falls on the same
// sample however the host cuts its blocks and whenever the voice path woke up. Hops are
// powers of two, so the count is a mask rather than a division every sample.
void analyse(EngineState& engine, const VoiceBlock& b) noexcept {
    // The sample just fed counts as the last of its hop: with a hop of 64 the counter values 63,
    // 127 and 191 pass, with 256 only 255, 511 and so on. Each 256 boundary is also a 64 boundary,
    // so changing the hop keeps one grid.
    if (((engine.sampleCounter + 1) & (b.hopSamples - 1)) != 0 || !b.analysisWanted)
        return;
    engine.detector.analyse(b.analysis);
    if (!engine.liveMode)
        updatePitchTrack(engine, b.hopSamples, isVoiced(engine, b.voicingThreshold));
}

// The target has to be selected before the update that works towards it. The returned shift goes
// on to the lead's finishing stage and to the layers as their leadShift.
float correct(EngineState& engine, const VoiceBlock& b, const CurrentPitch& pitch,
              bool every16) noexcept {
    const MidiState& midi = engine.midi;
    const WorkingValues& w = engine.working;
    TargetInputs in{};
    in.pitch = pitch.note;
    in.valid = pitch.valid;
    in.key = w.key;
    in.scale = w.scale;
    in.excludeMask = engine.excludeMask;
    in.targetMode = engine.targetMode;
    in.clickNote = engine.clickNote;
    in.leadMidiNote = static_cast<float>(midi.leadMidiNote.load());
    in.pitchBendSemitones = midi.pitchBendSemitones;
    in.pitchJitter = engine.detector.pitchJitter;
    in.holdSamples = b.holdSamples;
    in.octaveHoldSamples = b.octaveHoldSamples;
    engine.correction.selectTarget(b.correction, in);
    return engine.correction.update(b.correction, w.pitchSemitones, every16);
}

void writeRings(EngineState& engine, float left, float right) noexcept {
    const int length = engine.ringLength;
    // The cubic read needs four points and readRing gives silence below that length; returning
    // here also keeps an empty ring from being indexed.
    if (length < 4)
        return;
    const auto at = static_cast<std::size_t>(engine.writePosition);
    engine.ringLeft[at] = left;
    engine.ringRight[at] = right;
    // Bits are compared, not values, so 0 and -0 count as different and a NaN can match itself.
    // One differing sample restarts the run, and the cap at the ring length stops the counter from
    // overflowing.
    if (std::bit_cast<std::uint32_t>(left) == std::bit_cast<std::uint32_t>(right))
        engine.sameChannelRun = std::min(engine.sameChannelRun + 1, length);
    else
        engine.sameChannelRun = 0;
    // Stored at the same index as the audio, so a delay into the rings finds the pitch value that
    // was current when that sample was written.
    if (!engine.liveMode)
        engine.pitchTrack[at] = engine.trackValue;
    engine.writePosition = engine.writePosition + 1 < length ? engine.writePosition + 1 : 0;
}

// The layers' share of the voice; at or below kLayersShut they do not run.
constexpr float kLayersShut = 0.0001f;

// Both the layer loop and voicePathCanRest judge the layers by this one gain, so they agree on
// when the layers are shut.
float layerGain(const EngineState& engine) noexcept {
    return engine.layerMix * (engine.working.voxSens ? engine.activity.gateLevel : 1.f);
}

RingView ringView(const EngineState& engine) noexcept {
    RingView r{};
    r.left = engine.ringLeft.data();
    r.right = engine.ringRight.data();
    r.length = engine.ringLength;
    // writePosition is the next slot to fill, so the newest sample lies one behind it; at position
    // 0 of a 4096-sample ring that is index 4095. The view must therefore be taken after the ring
    // write.
    r.newest = engine.writePosition > 0 ? engine.writePosition - 1 : engine.ringLength - 1;
    r.sampleRateHz = engine.sampleRate;
    r.lookback = engine.detector.lookback;
    r.latencySamples = engine.latencySamples;
    // Only a run as long as the ring proves that whatever delay a head reads, both channels match
    // there.
    r.sameChannels = engine.sameChannelRun >= engine.ringLength;
    return r;
}

}  // namespace

VoiceBlock deriveVoiceBlock(const EngineState& engine) noexcept {
    const WorkingValues& w = engine.working;
    const float rate = engine.sampleRate;
    VoiceBlock b{};
    const int lead = engine.midi.leadMidiNote;
    const bool midiLive = engine.targetMode == kTargetMidiLive;
    // A note outside 24 to 108, both ends included, leaves the flag false even in live MIDI mode.
    const bool midiNoteActive = midiLive && lead >= 24 && lead <= 108;
    b.correction = deriveCorrectionBlock(w.hardTune, w.snap, midiNoteActive, rate, w.human,
                                         engine.correctionStyle);
    const float h = b.correction.hardTune;
    const bool fastAnalysis = h > 0.3f || midiNoteActive;
    // Must stay a power of two, because analyse() uses hopSamples - 1 as a mask. At 48 kHz the two
    // hops are about 1.3 and 5.3 ms.
    b.hopSamples = fastAnalysis ? 64 : 256;
    b.analysis = {rate, engine.liveMode, h, midiLive, b.hopSamples};
    b.voicingThreshold = fastAnalysis ? 0.42f : 0.6f;
    // The steered layers always give the layer loop more than one voice, so analysis
    // runs whenever the layers are steered, whatever the correction does.
    const int layerVoices = engine.layersSteered ? 1 + kNumSteeringLayers : w.voiceCount;
    // When none of these needs a pitch, analyse() returns early and the detector's last result
    // stands.
    b.analysisWanted = b.correction.strength > 0.01f || std::fabs(w.pitchSemitones) > 0.01f ||
                       layerVoices >= 2 || midiNoteActive;
    b.holdSamples = static_cast<int>(0.35f * rate);
    b.octaveHoldSamples = static_cast<int>(0.15f * rate);
    // A one-pole coefficient with a 3 ms time constant: at 48 kHz it is 1 - exp(-1/144), about
    // 0.0069 per sample.
    b.periodCoeff = static_cast<float>(1.0 - std::exp(-1.0 / (rate * 0.003)));
    // Matters only to shiftVoice, where it shortens the span a grain is planned on to 5.5 ms or
    // one period, whichever is longer.
    b.tight = h > 0.4f && std::fabs(engine.correction.smoothedPitchKnob) < 2.f;
    b.naturalFormants = engine.formantMode == kFormantNatural;
    b.formantRatio = dsp::pow2Fast(std::clamp(w.formantSemitones, -12.f, 12.f) / 12.f);
    // Without correction this is 1, and at full strength it equals passAmount. A passAmount of
    // 0.25 at strength 0.8 gives 1 - 0.75 * 0.8 = 0.4.
    b.grainFollow =
        std::clamp(1.f - (1.f - b.correction.passAmount) * b.correction.strength, 0.f, 1.f);
    b.layers = deriveLayerBlock(engine.layers, w.width, w.detune, w.human, h);
    return b;
}

StereoSample processVoicePath(EngineState& engine, const VoiceBlock& b, float wetL, float wetR,
                              bool every16, bool listen) noexcept {
    PitchDetector& detector = engine.detector;
    detector.feed(wetL, wetR);
    analyse(engine, b);
    const bool voiced = isVoiced(engine, b.voicingThreshold);
    // Keeps the last voiced pitch through unvoiced stretches.
    if (voiced)
        engine.lastVoicedHz = detector.detectedHz;

    const float mono = 0.5f * (wetL + wetR);
    engine.activity.update(mono, voiced, detector.confidence);
    engine.lead.updateConsonant(mono, voiced);

    const CurrentPitch pitch = currentPitch(engine, voiced);
    const float shift = correct(engine, b, pitch, every16);
    updateSmoothedPeriod(engine, pitch, b.periodCoeff);

    const Correction& c = engine.correction;
    const float h = b.correction.hardTune;
    // Chooses only what the 16-sample update is given; the shifters below take leadRatio either
    // way.
    const bool directRatio = h > 0.35f || b.correction.midiNoteActive;
    if (every16) {
        engine.lead.updateEvery16(directRatio ? c.leadRatio : c.ratioTarget, c.smoothedPitchKnob,
                                  engine.sampleRate);
    }
    // Written before the lead is read, so a delay of 0 means this very sample, and after the
    // 16-sample update, so the sample passes through the new settings.
    writeRings(engine, engine.lead.ringInput(0, wetL), engine.lead.ringInput(1, wetR));

    const RingView ring = ringView(engine);
    const bool live = engine.liveMode;
    VoiceRecord& leadVoice = engine.voices[0];
    leadVoice.grains.restartOnStep = b.correction.midiNoteActive;
    // Only one shifter runs per sample, and the other's state stands still meanwhile. Only the
    // grain shifter is handed the formant ratio.
    StereoSample out = b.naturalFormants
                           ? shiftGrains(leadVoice.grains, ring, c.leadRatio, engine.smoothedPeriod,
                                         b.formantRatio * leadVoice.formantRatio, pitch.valid,
                                         voiceCentre(leadVoice, ring, live), b.grainFollow, listen)
                           : shiftVoice(leadVoice, ring, c.leadRatio, engine.smoothedPeriod,
                                        b.tight, live, listen);
    // Without listen the output is already silence, and the formant filters keep their states
    // untouched until the voice is heard again.
    if (listen) {
        engine.lead.compensate(out.left, out.right);
        if (leadVoice.hasFormantEq) {
            for (std::size_t band = 0; band < 4; ++band)
                dsp::processPair(leadVoice.formant[band], leadVoice.formant[band + 4], out.left,
                                 out.right);
        }
        // The unshifted input is passed undelayed, together with the latency by which the shifted
        // voice trails it.
        engine.lead.finish(out.left, out.right, wetL, wetR, h, !engine.multibandTune, shift,
                           c.smoothedPitchKnob, engine.latencySamples);
    }

    const WorkingValues& w = engine.working;
    // Runs even while the layers are shut, or they could never open again. Falling from 1 towards
    // 0, the mix takes about 2300 samples, 48 ms at 48 kHz, to reach kLayersShut.
    engine.layerMix += 0.004f * (w.layerMixTarget - engine.layerMix);
    const float g = layerGain(engine);
    if (g > kLayersShut) {
        LayerInputs in{};
        in.leadShift = shift;
        const float target = c.targetNote;
        // A target outside 24 to 108, ends excluded, gives way to the detected note.
        in.referenceNote = (target > 24.f && target < 108.f) ? target : detector.detectedNote;
        in.key = w.key;
        in.scale = w.scale;
        in.midiNoteActive = b.correction.midiNoteActive;
        in.chordNote2 = engine.midi.chordNote2;
        in.chordNote3 = engine.midi.chordNote3;
        in.leadMidiNote = engine.midi.leadMidiNote;
        in.hardTune = h;
        in.period = engine.smoothedPeriod;
        in.live = live;
        in.naturalFormants = b.naturalFormants;
        in.voiced = pitch.valid;
        in.formantRatio = b.formantRatio;
        in.follow = b.grainFollow;
        in.formantVariation = w.formantVariation;
        const StereoSample layers = runLayers(engine.voices, engine.layers, b.layers,
                                              engine.layerIntervals, in, ring, g, every16, listen);
        out.left += layers.left;
        out.right += layers.right;
    }
    // Applied whether or not the layers ran, so the lead's level does not jump when their gain
    // crosses kLayersShut.
    out.left *= b.layers.normaliser;
    out.right *= b.layers.normaliser;
    return out;
}

bool voicePathCanRest(const EngineState& engine) noexcept {
    // The resampling voice's heads keep moving at a ratio off 1, and nothing replays
    // that: it stays on the lighter sleep.
    return engine.voiceAsleep && engine.formantMode == kFormantNatural &&
           engine.correction.holdCounter == 0 && engine.activity.holdCounter == 0 &&
           layerGain(engine) <= kLayersShut &&
           grainsRepeat(engine.voices[0].grains, engine.sampleRate);
}

// Goes through the same ringInput and writeRings as the running path, and counts the samples that
// wakeVoicePath has to make up for.
void restVoicePath(EngineState& engine, float wetL, float wetR) noexcept {
    writeRings(engine, engine.lead.ringInput(0, wetL), engine.lead.ringInput(1, wetR));
    ++engine.restedSamples;
}

// The count is cleared only after all three have used it. The layers need no catching up, since
// resting requires them to be shut.
void wakeVoicePath(EngineState& engine) noexcept {
    restGrains(engine.voices[0].grains, engine.restedSamples, engine.sampleRate);
    engine.detector.skipped(engine.restedSamples);
    engine.correction.decayUnheld(engine.restedSamples);
    engine.restedSamples = 0;
    engine.voiceResting = false;
}

}  // namespace qv
