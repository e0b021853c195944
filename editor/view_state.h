// What one paint of the editor shows: a copy of every value the console and the live
// displays draw, taken from the instance at the start of the paint.
//
// The painters read only this, so a paint sees one consistent picture even while the
// audio thread publishes new values, and tests can paint any state without an engine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/editor_state.h"
#include "params/parameter_store.h"

namespace qv::editor {

inline constexpr int kHistoryPoints = 96;

struct LayerView {
    bool enabled = false;
    int intervalMode = 0;
    float pan = 0.f;    // -1..1
    float level = 0.f;  // 0..1
    float formantOffsetSemitones = 0.f;
};

struct ViewState {
    // The Parameter store, normalised 0..1.
    std::array<float, kNumParameters> params{};
    std::string programName;
    int currentProgram = 0;
    int numPrograms = 63;

    // Engine settings.
    int key = 0;         // 0..11
    int scale = 0;       // engine scale index 0..6
    int targetMode = 0;  // 0 scale lock, 1 click lock, 2 MIDI live
    int clickNote = 0;
    std::uint16_t excludeMask = 0;
    int leadMidiNote = -1;
    std::array<std::uint64_t, 2> heldNotes{};  // bit n of [0]: note n; of [1]: note 64 + n
    int heldCount = 0;
    bool liveMode = false;
    bool classicVoice = false;  // the resampling shifter or the classic correction
    int latencyMs = 0;          // the latency the host compensates, whole milliseconds
    bool multibandTune = false;
    bool bodyBoost = false;
    bool bypassed = false;
    bool shieldTripped = false;
    std::array<LayerView, 4> layers{};
    int layerPreset = 0;

    // Published by the audio thread.
    float detectedHz = 0.f;
    float shownTarget = 0.f;  // fractional MIDI note, 0 when none
    float shownCents = 0.f;
    float inputMeter = 0.f;
    float outputMeter = 0.f;
    std::array<float, kHistoryPoints> pitchHistory{};
    std::array<float, kHistoryPoints> targetHistory{};
    int historyIndex = 0;  // oldest entry

    // Around the editor.
    bool vaultExists = false;
    // LOAD's list of the presets folder, where no dialog program is installed.
    bool presetListOpen = false;
    std::vector<std::string> presetNames;
    int presetHoverRow = -1;
    int presetScroll = 0;
    std::string status;  // the last file action's line, empty when none is shown
    UpdatePanel updatePanel;
    FeedbackPanel feedbackPanel;
    int updateState = 0;  // 3: an update is ready; stays 0 while there is no update checker
    int restoredCountdown = 0;
    EditorInteraction interaction;

    bool held(int note) const noexcept {
        if (note < 0 || note > 127)
            return false;
        return ((heldNotes[note >> 6] >> (note & 63)) & 1u) != 0;
    }
};

}  // namespace qv::editor
