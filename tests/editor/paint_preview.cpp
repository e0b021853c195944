// Paints the console for a default instance into a PNG, straight from the painters:
// a quick look at the drawing while working on it. With "overlays" the program list is
// open, a value is being typed for the OUTPUT knob and the host shield has tripped. With
// "live" a voice at A4 glides over a minor scale with two notes left out; with "midi" a
// chord is held in MIDI-live mode.
//   qv_paint_preview OUT.png [overlays | live | midi]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "editor/console_painter.h"
#include "editor/displays.h"
#include "editor/layout.h"
#include "editor/theme.h"
#include "editor/view_state.h"
#include "programs/factory_programs.h"

using namespace qv::editor;

int main(int argc, char** argv) {
    const char* mode = argc == 3 ? argv[2] : "";
    const bool overlays = std::strcmp(mode, "overlays") == 0;
    const bool live = std::strcmp(mode, "live") == 0;
    const bool midi = std::strcmp(mode, "midi") == 0;
    if (argc != 2 && !overlays && !live && !midi) {
        std::fprintf(stderr, "usage: qv_paint_preview OUT.png [overlays | live | midi]\n");
        return 2;
    }
    ViewState view;
    view.programName = "British Pop Siren";
    view.params.fill(0.5f);
    view.scale = 1;
    view.bodyBoost = true;
    view.layers[0] = {true, 0, -0.72f, 0.6f, 0.f};
    view.layers[1] = {true, 1, 0.72f, 0.6f, 0.f};
    view.layers[2] = {true, 5, -0.48f, 0.4f, 1.2f};
    view.layers[3] = {false, 7, 0.52f, 0.3f, -1.2f};
    if (overlays) {
        view.interaction.programListOpen = true;
        view.interaction.programScroll = 2;
        view.interaction.programHoverRow = 5;
        view.currentProgram = 3;
        view.interaction.valueEntry.target = qv::kParamOutGain;
        view.interaction.valueEntry.text = "-3.5";
        view.shieldTripped = true;
    }
    if (live || midi) {
        view.detectedHz = 440.f;
        view.shownTarget = 69.f;
        view.shownCents = 12.f;
        view.inputMeter = 0.45f;
        view.outputMeter = 0.6f;
        view.historyIndex = 17;
        for (int l = 0; l < kHistoryPoints; ++l) {
            const int slot = (view.historyIndex + l) % kHistoryPoints;
            const float glide = 64.f + 5.f * static_cast<float>(l) / (kHistoryPoints - 1);
            view.targetHistory[slot] = l < 40 ? 64.f : 69.f;
            view.pitchHistory[slot] = glide + 0.4f * std::sin(0.5f * static_cast<float>(l));
        }
        view.interaction.orbitHover = 2;
        view.interaction.panDrag = 1;
        view.interaction.faderDrag = 2;
    }
    if (live) {
        view.key = 9;
        view.scale = 2;
        view.excludeMask = (1u << 5) | (1u << 7);
        view.interaction.wheelHover = 4;
        view.liveMode = true;
        view.latencyMs = 11;
        view.layers[3].enabled = true;
    }
    if (midi) {
        view.targetMode = 2;
        view.leadMidiNote = 64;
        view.heldCount = 3;
        for (int note : {60, 64, 67}) view.heldNotes[note >> 6] |= std::uint64_t{1} << (note & 63);
    }
    auto background = qv::platform::Surface::create(kEditorWidth, kEditorHeight);
    auto console = qv::platform::Surface::create(kEditorWidth, kEditorHeight);
    auto frame = qv::platform::Surface::create(kEditorWidth, kEditorHeight);
    if (!background || !console || !frame)
        return 1;
    KnobBodies bodies;
    bodies.createMissing();
    {
        Canvas c(*background);
        paintBackground(c);
    }
    console->copyFrom(*background);
    {
        Canvas c(*console);
        paintConsole(c, view, bodies);
    }
    frame->copyFrom(*console);
    {
        Canvas c(*frame);
        paintWheelMarkers(c, view);
        paintPitchPanel(c, view);
        paintSoundstage(c, view);
        paintOverlays(c, view);
    }
    return frame->writePng(argv[1]) ? 0 : 1;
}
