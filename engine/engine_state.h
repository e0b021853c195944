// The voice engine's state: one record per plug-in instance that every stage shares.
//
// Three kinds of member live here and are kept apart by type:
// - working values and signal state, touched by the audio thread alone (plain fields);
// - settings that the editor, program selection and state restore write from their own
//   threads (Relaxed<>: single aligned values, each seen whole);
// - values the audio thread publishes once per block for the editor (in `Published`,
//   also Relaxed<>, where a torn or one-block-old reading is harmless).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/block_context.h"
#include "engine/effects/dynamics.h"
#include "engine/effects/multiband_unit.h"
#include "engine/effects/space_unit.h"
#include "engine/effects/tone_filters.h"
#include "engine/effects/warp_unit.h"
#include "engine/harmony_layers.h"
#include "engine/lead_path.h"
#include "engine/midi_state.h"
#include "engine/pitch_detector.h"
#include "engine/relaxed.h"
#include "engine/steering_layer.h"
#include "engine/target_correction.h"
#include "engine/voice.h"

namespace qv {

inline constexpr int kTargetScaleLock = 0;
inline constexpr int kTargetClickLock = 1;
inline constexpr int kTargetMidiLive = 2;

inline constexpr int kHistoryLength = 96;
inline constexpr int kScopeLength = 512;

// Anything at or below this magnitude counts as silence.
inline constexpr float kSilenceThreshold = 0.000001f;
// A gate at or below this lets at most -66 dBFS x 1e-4 (about -146 dBFS) of the input
// through: the voice path may sleep.
inline constexpr float kVoiceSleepGate = 0.0001f;

inline constexpr int kFormantClassic = 0;
inline constexpr int kFormantNatural = 1;

// The apply step writes the Space values into the unit's own settings type.
using SpaceSettings = SpaceUnitSettings;

// The apply step writes the Warp values straight into the unit's own settings type.
using WarpSettings = WarpUnitSettings;

// Engine working values of the 48 parameters, written by the apply step.
struct WorkingValues {
    int profileIndex = 0;
    float pitchSemitones = 0.f;    // -48..48
    float formantSemitones = 0.f;  // -48..48
    float snap = 0.f;
    float hardTune = 0.f;
    int voiceCount = 1;  // 1..8
    float human = 0.f;
    float detune = 0.f;
    float formantVariation = 0.f;
    float width = 1.f;  // 0..2
    float clarity = 0.3f;
    float warmth = 0.1f;
    float lowCutHz = 35.f;
    float highCutHz = 20000.f;
    float dryWet = 1.f;
    float outGain = 1.f;  // linear
    float almAmount = 0.65f;
    float almTarget = 0.7f;
    int key = 0;    // 0..11, 0 = C
    int scale = 0;  // 0..6
    float deEssAmount = 0.5f;
    float deEssThreshold = 0.6f;
    float compThreshold = 0.55f;
    float compRatio = 0.4f;
    int compMode = 0;  // 0 Opto, 1 Punch
    float spaceAmount = 0.25f;
    float spaceDuck = 0.75f;
    int backerMode = 0;        // 0..9
    Relaxed<int> tabIndex{0};  // also read and restored with the state on the UI thread
    int vibeIndex = 0;
    SpaceSettings space;
    WarpSettings warp;
    bool voxSens = true;
    float layerMixTarget = 0.f;
};

struct Published {
    Relaxed<float> inputMeter;
    Relaxed<float> outputMeter;
    Relaxed<float> detectedHz;
    Relaxed<float> detectedNote;
    Relaxed<float> confidence;
    Relaxed<float> targetNote{60.f};
    Relaxed<float> almGainDb;
    Relaxed<float> deEssGainDb;
    Relaxed<float> compGainDb;
    Relaxed<float> duckGainDb;
    Relaxed<float> activityScore;
    Relaxed<float> shownTarget;
    Relaxed<float> shownCents;
    std::array<Relaxed<float>, kHistoryLength> pitchHistory;
    std::array<Relaxed<float>, kHistoryLength> targetHistory;
    Relaxed<int> historyIndex;
    std::array<Relaxed<float>, kScopeLength> scopeRing;
    Relaxed<int> scopeIndex;
};

struct EngineState {
    // Builds the layers and every unit, then resets at 44100 Hz. Allocates.
    EngineState();

    // Frame and lifecycle (audio thread, or a host thread holding the busy handshake).
    float sampleRate = 44100.f;
    // The delay of everything the engine outputs, for its rate and latency mode; kept by
    // the audio thread at the start of each block (and by resetEngine).
    int latencySamples = 0;
    // Samples processed since the last reset; every per-sample rule counts from it, so the
    // output does not depend on how the host cuts its blocks.
    std::int64_t sampleCounter = 0;
    int ringLength = 0;
    // Samples written since the two rings last held different samples (to the bit).
    int sameChannelRun = 0;
    bool idle = false;
    bool hasHadSignal = false;
    bool asleep = false;
    int quietBlocks = 0;
    int silentBlocks = 0;
    // The voice path also sleeps between phrases: once the input gate has stayed closed
    // (and the processed voice silent) for as long as digital silence must last, only the
    // state that decides what the voice does next keeps running (see voice_path.h). Tests
    // switch it off to compare.
    bool voiceAsleep = false;
    // Asleep with every hold of the voice path run out (the correction's, the layers'
    // activity gate's) and the natural voice, the voice path stops running: all it would
    // still do is let envelopes and the correction decay and move grains of a silent input
    // about. The rings alone go on taking the input; on waking, the grains, the detector's
    // half-rate pairs and the correction are brought to where the rested samples would have
    // left them (voice_path.h).
    bool voiceResting = false;
    std::int64_t restedSamples = 0;
    int gatedBlocks = 0;
    bool voiceSleepAllowed = true;
    // Set by the apply step and by program selection on the host's thread (body boost),
    // exchanged back to false by the block that redesigns the filters.
    std::atomic<bool> filtersDirty{false};
    bool spaceDirty = false;
    float fadeGain = 0.f;
    float wetSmoothed = 1.f;
    float gainSmoothed = 1.f;
    BlockContext context{};     // derived at the start of the current sub-block
    bool contextValid = false;  // false after a reset and while bypassed: derive at once
    SubBlockStats subBlock;

    // The dry input, kept for the latency so that the dry part of the mix, bypass and the
    // shield's pass-through leave in time with the processed voice. Sized by resetEngine.
    std::vector<float> dryLeft;
    std::vector<float> dryRight;
    int dryWrite = 0;

    WorkingValues working;

    // Settings written from other threads.
    Relaxed<bool> liveMode{false};
    Relaxed<int> targetMode{kTargetScaleLock};
    Relaxed<int> clickNote{0};
    Relaxed<std::uint16_t> excludeMask{0};
    Relaxed<bool> scaleOverride{false};
    Relaxed<bool> bodyBoost{true};
    Relaxed<bool> multibandTune{false};
    // How the voices shift: resampled grains that carry the formants along (classic, what
    // every session saved before this setting existed sounds like), or pitch-synchronous
    // grains that keep them (natural; engine/grain_shifter.h).
    Relaxed<int> formantMode{kFormantClassic};
    // How the correction treats the pitch within a note (engine/target_correction.h).
    Relaxed<int> correctionStyle{kCorrectionClassic};
    Relaxed<int> layerPreset{2};
    Relaxed<bool> layersSteered{true};
    SteeringLayers layers;
    MidiState midi;
    MidiQueue midiQueue;  // the host's events until their time comes

    // Input envelope and gate.
    float inputEnvelope = 0.f;
    float inputGate = 0.f;
    float envelopeAttack = 0.f;
    float envelopeRelease = 0.f;

    // Input history: the wet input and the detected pitch of each sample, 0.75 s long,
    // sized by resetEngine.
    std::vector<float> ringLeft;
    std::vector<float> ringRight;
    std::vector<float> pitchTrack;
    int writePosition = 0;
    float trackValue = 0.f;  // newest pitch-track value, MIDI note or 0

    // Pitch analysis, the period that drives the shifters, correction and voices.
    PitchDetector detector;
    float lastVoicedHz = 160.f;
    float smoothedPeriod = 44100.f / 160.f;  // samples
    bool periodValid = false;
    // The period the smoothing follows, and how long the pitch's period has been far from
    // it (a jump is believed only once it has lasted).
    float heldPeriod = 44100.f / 160.f;
    float pendingPeriod = 44100.f / 160.f;  // where the jump being waited on goes
    int periodJumpSamples = 0;
    float periodPitch = -1.f;  // the pitch and fallback the period below was made from
    float periodVoicedHz = -1.f;
    float periodOfPitch = 0.f;
    Correction correction;
    Voices voices;
    LeadPath lead;
    ActivityGate activity;
    LayerIntervals layerIntervals;
    float layerMix = 0.f;  // LyrMix, smoothed
    FormantProfileLookup formantProfiles = nullptr;
    ToneFilters tone;
    Dynamics dynamics;
    MultibandUnit multiband;
    SpaceUnit space;
    WarpUnit warp;

    Published published;
};

// [ui] Loads steering preset m (clamped to 0..3) into the layers, stores the preset number
// and marks the layers as steered.
void applyLayerPreset(EngineState& engine, int m) noexcept;

}  // namespace qv
