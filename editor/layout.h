// Where everything sits in the 1180 x 680 editor: every rectangle and centre the
// painters and the hit tests share. Client pixels, origin top left, y downwards.
#pragma once

#include <array>

#include "params/parameter_table.h"
#include "platform/canvas.h"

namespace qv::editor {

inline constexpr int kEditorWidth = 1180;
inline constexpr int kEditorHeight = 680;
inline constexpr int kWindowCornerDiameter = 12;
inline constexpr int kTimerPeriodMs = 25;

// Circle-of-fifths wheel.
inline constexpr double kWheelCx = 166.0;
inline constexpr double kWheelCy = 214.0;
inline constexpr double kWheelHubRadius = 35.0;
inline constexpr double kWheelInnerOuterRadius = 73.0;  // inner ring ends, outer begins
inline constexpr double kWheelOuterRadius = 112.0;
inline constexpr double kWheelHitRadius = 118.0;

// Soundstage centre.
inline constexpr double kStageCx = 574.0;
inline constexpr double kStageCy = 428.0;

// Layer strips of the vertical harmonic console: strip j starts at x = 844 + 79 j.
inline constexpr double kStripX0 = 844.0;
inline constexpr double kStripPitch = 79.0;
inline constexpr double kStripCentreOffset = 36.5;

// Program selector and list.
inline constexpr double kProgramListX = 424.0;
inline constexpr double kProgramListY = 42.0;
inline constexpr double kProgramListW = 290.0;
inline constexpr int kProgramListRows = 22;
inline constexpr double kProgramRowHeight = 22.0;

// The status line of SAVE, LOAD and RECOVER, over the top of the pitch panel.
inline constexpr double kStatusX = 336.0;
inline constexpr double kStatusY = 61.0;
inline constexpr double kStatusW = 476.0;
inline constexpr double kStatusH = 22.0;

// Host-shield banner.
inline constexpr double kBannerX = 860.0;
inline constexpr double kBannerY = 52.0;
inline constexpr double kBannerW = 300.0;
inline constexpr double kBannerH = 28.0;

struct KnobSpec {
    int parameter;
    double cx;
    double cy;
    const char* label;
    const char* unit;
    double minimum;
    double maximum;
    double defaultValue;  // display units
};

inline constexpr double kKnobRadius = 21.0;

inline constexpr std::array<KnobSpec, 11> kKnobs{{
    {kParamHardTune, 68, 452, "HARD TUNE", "%", 0, 100, 0},
    {kParamPitch, 166, 452, "PITCH", "st", -48, 48, 0},
    {kParamFormant, 264, 452, "FORMANT", "st", -24, 24, 0.8},
    {kParamSnap, 68, 550, "RETUNE", "ms", 0, 100, 14},
    {kParamHuman, 166, 550, "HUMANIZE", "%", 0, 100, 34},
    {kParamAlmAmount, 264, 550, "AUTO-LEVEL", "dB", 0, 6, 2.4},
    {kParamClarity, 382, 612, "AIR CLARITY", "%", 0, 100, 62},
    {kParamWarmth, 478, 612, "TUBE WARM", "%", 0, 100, 30},
    {kParamLowCut, 574, 612, "LOW CUT", "Hz", 20, 400, 80},
    {kParamDryWet, 670, 612, "DRY / WET", "%", 0, 100, 85},
    {kParamOutGain, 766, 612, "OUTPUT", "dB", -24, 12, 0},
}};

// Scale buttons, left to right: label, engine scale index, left edge.
struct ScaleButton {
    const char* label;
    int scale;
    double x;
};
inline constexpr std::array<ScaleButton, 6> kScaleButtons{{
    {"MAJ", 1, 28},
    {"MIN", 2, 75},
    {"DOR", 3, 121},
    {"mPNT", 4, 168},
    {"MPNT", 6, 214},
    {"BLUS", 5, 261},
}};

// Module buttons, left to right, at x = 340 + 79 k.
inline constexpr std::array<const char*, 6> kModuleLabels{"ALM",    "DE-ESS", "COMP",
                                                          "VOC EQ", "SPACE",  "WARP"};
inline constexpr double kModuleX0 = 340.0;
inline constexpr double kModulePitch = 79.0;

// Displays: the parts of the wheel, the soundstage and the layer strips that painting
// and the hit tests share.
inline constexpr double kWheelMarkerRadius = 116.0;  // live markers, just outside the ring
inline constexpr double kStripPanY = 186.0;
inline constexpr double kStripPanRadius = 18.0;
inline constexpr double kFaderTop = 262.0;
inline constexpr double kFaderBottom = 486.0;  // level 0; level 1 sits kFaderTravel above
inline constexpr double kFaderTravel = 224.0;

// Console controls: header, panels, buttons and the typed value box.
inline constexpr double kHeaderHeight = 48.0;
inline constexpr platform::RectF kLeftPanel{16, 58, 300, 606};
inline constexpr platform::RectF kPitchPanel{328, 58, 492, 230};
inline constexpr platform::RectF kStagePanel{328, 298, 492, 218};
inline constexpr platform::RectF kBottomPanel{328, 526, 492, 138};
inline constexpr platform::RectF kRightPanel{832, 58, 332, 606};

inline constexpr double kProgramPrevX = 396.0;
inline constexpr double kProgramNextX = 690.0;
inline constexpr double kProgramStepW = 24.0;
inline constexpr platform::RectF kProgramSelector{424, 11, 262, 26};
inline constexpr double kProgramListInset = 4.0;  // first row's top below the list's top

// Header buttons: left edge and width; all sit at y 11 with height 26.
inline constexpr double kSaveButtonX = 726.0;
inline constexpr double kSaveButtonW = 62.0;
inline constexpr double kLoadButtonX = 796.0;
inline constexpr double kLoadButtonW = 62.0;
inline constexpr double kRecoverButtonX = 866.0;
inline constexpr double kRecoverButtonW = 90.0;
inline constexpr double kFeedbackButtonX = 964.0;
inline constexpr double kFeedbackButtonW = 88.0;
inline constexpr double kVersionButtonX = 1058.0;
inline constexpr double kVersionButtonW = 46.0;
inline constexpr double kHeaderButtonY = 11.0;
inline constexpr double kHeaderButtonH = 26.0;

// Status dots, centred at y 24.
inline constexpr double kPowerDotX = 1118.0;
inline constexpr double kDryWetDotX = 1138.0;
inline constexpr double kCloseDotX = 1158.0;

// Target mode buttons at x 28, 122, 216; scale buttons at kScaleButtons' edges; the
// BODY, HARD and LIVE toggles at x 28, 118, 218 with widths 84, 94, 86.
inline constexpr double kTargetModeY = 342.0;
inline constexpr double kTargetModeW = 88.0;
inline constexpr double kTargetModeH = 28.0;
inline constexpr double kScaleButtonY = 378.0;
inline constexpr double kScaleButtonW = 43.0;
inline constexpr double kScaleButtonH = 22.0;
inline constexpr double kToggleY = 614.0;
inline constexpr double kToggleH = 34.0;

inline constexpr double kModuleY = 536.0;
inline constexpr double kModuleW = 72.0;
inline constexpr double kModuleH = 26.0;

// The typed value box centres above its knob, or at a fixed height over a layer strip's
// pan knob or fader, and is kept inside the window.
inline constexpr double kValueBoxW = 96.0;
inline constexpr double kValueBoxH = 24.0;
inline constexpr double kValueBoxKnobGap = 28.0;  // above the knob's top
inline constexpr double kValueBoxPanY = 148.0;
inline constexpr double kValueBoxLevelY = 244.0;
inline constexpr double kValueBoxMinX = 64.0;
inline constexpr double kValueBoxMaxX = 1116.0;
inline constexpr double kValueBoxMinY = 58.0;
inline constexpr double kValueBoxMaxY = 644.0;

}  // namespace qv::editor
