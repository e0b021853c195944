// The apply step runs on the audio thread at the start of a block after any write to
// the store. It rewrites every working value, but marks the filter or Space designs as
// dirty only when an input to them moved by more than a small threshold, so that
// automation jitter does not trigger a redesign every block.
#include "params/apply_parameters.h"

#include <cmath>

#include "dsp/fast_math.h"
#include "params/param_math.h"
#include "params/parameter_table.h"
#include "programs/factory_programs.h"

namespace qv {
namespace {

// Replaces `field` and raises `dirty` only when the value moved by more than eps.
void setIfMoved(float& field, float value, float eps, bool& dirty) noexcept {
    // The test is against the value last taken, not the last one offered, so slow drift adds up
    // and gets through once its total passes eps. A smaller move leaves the old value standing.
    if (std::fabs(value - field) > eps) {
        field = value;
        dirty = true;
    }
}

// Takes the rounded Backer number before clamping: anything from 9 up gives 6 voices, and a
// negative number falls to the default, as Solo does.
int voiceCountForBacker(int m, int voiceCount) noexcept {
    if (m >= 9)
        return 6;
    switch (m) {
        case 1:
        case 3:
        case 4:
        case 5:
            return 3;
        case 2:
            return 5;
        case 6:
        case 7:
        case 8:
            return 4;
        default:
            return voiceCount;  // Solo keeps the Voices count
    }
}

}  // namespace

bool applyParameters(const ParameterStore& store, EngineState& engine) noexcept {
    auto v = [&store](int index) { return store.get(index); };
    WorkingValues& w = engine.working;
    bool filtersDirty = false;
    // A reference, so Space changes mark the engine's flag directly, while filter changes gather
    // in a local and are published at the end. Neither flag is lowered here, so an earlier request
    // survives a pass that changes nothing.
    bool& spaceDirty = engine.spaceDirty;

    const int programCount = factoryProgramCount();
    // Adding 0.5 before truncating picks the nearest program: with 5 programs a slot of 0.5 gives
    // 4 * 0.5 + 0.5 = 2.5, so index 2. An index outside the table keeps the current profile.
    const int profile = truncToInt(static_cast<double>(programCount - 1) * v(kParamProfile) + 0.5);
    if (profile >= 0 && profile < programCount && profile != w.profileIndex) {
        w.profileIndex = profile;
        filtersDirty = true;
        engine.fadeGain = 0.f;
    }
    // The slot's middle is no shift: 0.75 gives 0.25 * 96 = 24 semitones up.
    setIfMoved(w.pitchSemitones, clampf((v(kParamPitch) - 0.5f) * 96.f, -48.f, 48.f), 0.0001f,
               filtersDirty);
    setIfMoved(w.formantSemitones, clampf((v(kParamFormant) - 0.5f) * 48.f, -48.f, 48.f), 0.0001f,
               filtersDirty);
    w.snap = clampf(v(kParamSnap), 0.f, 1.f);
    w.hardTune = clampf(v(kParamHardTune), 0.f, 1.f);
    // Provisional: the Backer choice further down may replace this count, so it has to be set
    // first.
    w.voiceCount = choiceIndex(v(kParamVoices), 8) + 1;
    w.human = clampf(v(kParamHuman), 0.f, 1.f);
    w.detune = clampf(v(kParamDetune), 0.f, 1.f);
    setIfMoved(w.formantVariation, clampf(v(kParamFormantVariation), 0.f, 1.f), 0.0001f,
               filtersDirty);
    w.width = clampf(2.f * v(kParamWidth), 0.f, 2.f);
    setIfMoved(w.clarity, clampf(v(kParamClarity), 0.f, 1.f), 0.0001f, filtersDirty);
    w.warmth = clampf(v(kParamWarmth), 0.f, 1.f);
    setIfMoved(w.lowCutHz, clampf(380.f * v(kParamLowCut) + 20.f, 20.f, 400.f), 0.001f,
               filtersDirty);
    setIfMoved(w.highCutHz, clampf(17000.f * v(kParamHighCut) + 3000.f, 3000.f, 20000.f), 0.01f,
               filtersDirty);
    w.dryWet = clampf(v(kParamDryWet), 0.f, 1.f);
    // Unity gain sits at two thirds of the slot: 36 * 2/3 - 24 = 0 dB.
    w.outGain = dsp::dbToGain(clampf(36.f * v(kParamOutGain) - 24.f, -24.f, 12.f));

    w.almAmount = clampf(v(kParamAlmAmount), 0.f, 1.f);
    w.almTarget = clampf(v(kParamAlmTarget), 0.f, 1.f);

    const int key = keyIndexOf(v(kParamKey));
    w.key = key;
    if (engine.targetMode == kTargetClickLock) {
        // The second modulo folds negative notes into 0..11 as well: -1 becomes -1 + 12 = 11.
        // Outside click lock the note follows the key.
        engine.clickNote = ((engine.clickNote % 12) + 12) % 12;
    } else {
        engine.clickNote = key;
    }
    w.scale = engineScaleIndexOf(v(kParamScale), engine.scaleOverride);

    w.deEssAmount = clampf(v(kParamDeEssAmount), 0.f, 1.f);
    w.deEssThreshold = clampf(v(kParamDeEssThreshold), 0.f, 1.f);
    w.compThreshold = clampf(v(kParamCompThreshold), 0.f, 1.f);
    w.compRatio = clampf(v(kParamCompRatio), 0.f, 1.f);
    w.compMode = v(kParamCompMode) > 0.5f ? 1 : 0;
    w.spaceAmount = clampf(v(kParamSpaceAmount), 0.f, 1.f);
    w.spaceDuck = clampf(v(kParamSpaceDuck), 0.f, 1.f);

    const int backer = truncToInt(9.0 * v(kParamBacker) + 0.5);
    w.backerMode = std::clamp(backer, 0, 9);
    w.voiceCount = voiceCountForBacker(backer, w.voiceCount);

    w.voxSens = v(kParamVoxSens) > 0.5f;
    w.layerMixTarget = clampf(v(kParamLayerMix), 0.f, 1.f);
    w.tabIndex = choiceIndex(v(kParamTab), 8);
    w.vibeIndex = choiceIndex(v(kParamVibe), 6);

    SpaceSettings& space = w.space;
    const int spaceType = choiceIndex(v(kParamSpaceType), 5);
    // The type is a whole number, so any difference counts and no threshold is needed.
    if (spaceType != space.type) {
        space.type = spaceType;
        spaceDirty = true;
    }
    // A slot of 0.5 gives 14.8 * 0.5 + 0.2 = 7.6 seconds. The pre-delay and the two widths below
    // are plain copies that request no redesign.
    setIfMoved(space.decaySeconds, clampf(14.8f * v(kParamSpaceDecay) + 0.2f, 0.2f, 15.f), 0.0001f,
               spaceDirty);
    space.preDelayMs = clampf(400.f * v(kParamSpacePreDelay), 0.f, 400.f);
    space.delayWidth = clampf(2.f * v(kParamSpaceDelayWidth), 0.f, 2.f);
    space.reverbWidth = clampf(2.f * v(kParamSpaceReverbWidth), 0.f, 2.f);
    setIfMoved(space.damping, clampf(v(kParamSpaceDamping), 0.05f, 0.85f), 0.0001f, spaceDirty);
    setIfMoved(space.lowCutHz, clampf(480.f * v(kParamSpaceLowCut) + 20.f, 20.f, 500.f), 0.001f,
               spaceDirty);

    // The store keeps these inside 0..1, so the Warp copies need no clamping.
    WarpSettings& warp = w.warp;
    warp.speed = warpSpeedFromNormalized(v(kParamWarpSpeed));
    // Grains run from 10 to 250 ms; a slot of 0.5 gives 130.
    warp.grainMs = 240.f * v(kParamWarpGrain) + 10.f;
    warp.jitter = v(kParamWarpJitter);
    warp.pitchSemitones = (v(kParamWarpPitch) - 0.5f) * 48.f;
    warp.mix = v(kParamWarpMix);
    warp.scrub = v(kParamWarpScrub);
    warp.freeze = v(kParamWarpFreeze) > 0.5f;
    warp.reverse = v(kParamWarpReverse) > 0.5f;

    // Stored after the working values are written, with release order, so a reader that acquires
    // the flag also sees the values behind it.
    if (filtersDirty)
        engine.filtersDirty.store(true, std::memory_order_release);
    return v(kParamBypass) > 0.5f;
}

int keyIndexOf(float keyValue) noexcept {
    return choiceIndex(keyValue, 12);
}

int engineScaleIndexOf(float scaleValue, bool scaleOverride) noexcept {
    // Slots in 0..1 reach only 0..5, 0.5 giving 2.5 + 0.5 = 3; the override selects 6 whatever the
    // slot holds.
    return scaleOverride ? 6 : std::clamp(truncToInt(5.0 * scaleValue + 0.5), 0, 6);
}

}  // namespace qv
