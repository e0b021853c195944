// The Frame layer for a few fixed states, compared with committed PNGs.
//
// The comparison is the mean absolute difference per colour channel (0..255) over the
// whole 1180 x 680 image, so font rasterisation details do not matter but a moved,
// missing or recoloured element does. Set QV_BLESS=1 to write the current pictures as
// the new references (then look at every one before committing it).
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/layout.h"
#include "editor_fixture.h"
#include "params/parameter_table.h"
#include "platform/canvas.h"
#include "tests/support/surface_difference.h"

namespace qv::test {
namespace {

constexpr double kTolerance = 1.0;  // mean |difference| per channel

double meanDifference(const platform::Surface& a, const platform::Surface& b) {
    double sum = 0.0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const platform::Argb p = a.pixel(x, y);
            const platform::Argb q = b.pixel(x, y);
            for (int shift = 0; shift < 32; shift += 8) {
                sum += std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                static_cast<int>((q >> shift) & 0xFF));
            }
        }
    }
    return sum / (4.0 * a.width() * a.height());
}

struct Shot {
    const char* name;
    std::function<void(Plugin&)> arrange;
};

class ConsoleScreenshot : public ::testing::TestWithParam<Shot> {};

TEST_P(ConsoleScreenshot, MatchesTheReference) {
    const Shot& shot = GetParam();
    Instance instance;
    Plugin& plugin = *instance.plugin();
    shot.arrange(plugin);
    const platform::Surface* frame = renderEditorFrame(plugin);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->width(), editor::kEditorWidth);
    ASSERT_EQ(frame->height(), editor::kEditorHeight);

    const std::string reference = std::string(QV_GOLDEN_DIR) + "/" + shot.name + ".png";
    if (const char* bless = std::getenv("QV_BLESS"); bless != nullptr && *bless == '1') {
        ASSERT_TRUE(frame->writePng(reference.c_str())) << reference;
        GTEST_SKIP() << "wrote " << reference;
    }
    const auto expected = platform::Surface::readPng(reference.c_str());
    ASSERT_NE(expected, nullptr) << "no reference " << reference << " (QV_BLESS=1 writes it)";
    ASSERT_EQ(expected->width(), frame->width());
    ASSERT_EQ(expected->height(), frame->height());
    const double difference = meanDifference(*frame, *expected);
    if (difference > kTolerance) {
        const std::string actual = std::string("actual_") + shot.name + ".png";
        frame->writePng(actual.c_str());
        ADD_FAILURE() << shot.name << ": mean difference " << difference << " > " << kTolerance
                      << "; this run's picture is " << actual;
    }
}

void holdChord(Plugin& plugin, std::initializer_list<int> notes) {
    for (int n : notes) plugin.engine.midi.noteOn(n);
}

// A sung A4 a little sharp, with a history that glides up to it.
void singA4(Plugin& plugin) {
    Published& out = plugin.engine.published;
    out.detectedHz = 443.f;
    out.shownTarget = 69.f;
    out.shownCents = 12.f;
    out.inputMeter = 0.3f;
    out.outputMeter = 0.25f;
    for (int i = 0; i < editor::kHistoryPoints; ++i) {
        const float t = static_cast<float>(i) / (editor::kHistoryPoints - 1);
        out.pitchHistory[static_cast<std::size_t>(i)] = 64.f + 5.f * t + 0.3f * std::sin(20.f * t);
        out.targetHistory[static_cast<std::size_t>(i)] = t < 0.5f ? 64.f : 69.f;
    }
    out.historyIndex = 0;
}

const Shot kShots[] = {
    {"program0_at_rest", [](Plugin&) {}},
    {"scale_lock_exclusions",
     [](Plugin& p) {
         setParameter(p, kParamKey, 9.f / 11.f);  // A
         setParameter(p, kParamScale, 0.4f);      // minor
         p.engine.excludeMask = (1u << 1) | (1u << 6);
         singA4(p);
     }},
    {"click_lock",
     [](Plugin& p) {
         p.engine.targetMode = kTargetClickLock;
         p.engine.clickNote = 7;
         setParameter(p, kParamHardTune, 0.8f);
     }},
    {"midi_live_chord",
     [](Plugin& p) {
         p.engine.targetMode = kTargetMidiLive;
         holdChord(p, {60, 64, 67});
         singA4(p);
     }},
    {"shield_tripped", [](Plugin& p) { p.shieldTripped.store(true); }},
    {"update_panel_ready",
     [](Plugin& p) {
         editor::UpdatePanel& panel = p.editor.updatePanel;
         panel.open = true;
         panel.hover = 0;
         panel.data.installedVersion = "4.3.1";
         panel.data.installedBuild = 20261128;
         panel.data.manifestVersion = "4.4.0";
         panel.data.manifestBuild = 20270115;
         panel.data.manifestNotes =
             "Faster pitch tracking, a natural voice mode, and fixes: the wheel, the "
             "soundstage, the layers.";
         panel.data.shownState = 3;
     }},
    {"update_panel_up_to_date",
     [](Plugin& p) {
         editor::UpdatePanel& panel = p.editor.updatePanel;
         panel.open = true;
         panel.hover = 3;
         panel.data.installedVersion = "4.3.1";
         panel.data.installedBuild = 20261128;
         panel.data.shownState = 2;
     }},
    {"program_list_open",
     [](Plugin& p) {
         p.editor.interaction.programListOpen = true;
         p.editor.interaction.programScroll = 0;
         p.editor.interaction.programHoverRow = 3;
     }},
};

INSTANTIATE_TEST_SUITE_P(States, ConsoleScreenshot, ::testing::ValuesIn(kShots),
                         [](const auto& shot) { return std::string(shot.param.name); });

// The timer's paints redraw only the parts of the live displays that changed, over what the
// earlier paints left; whatever happened in between, the frame must be the one a paint of
// everything gives. A voice comes in, glides, the notes and the levels change, a layer
// moves, the voice stops.
TEST(ConsolePartialPaint, EqualsAWholePaintAfterEveryChange) {
    Instance instance;
    Plugin& plugin = *instance.plugin();
    Published& out = plugin.engine.published;
    const std::vector<std::function<void()>> steps = {
        [] {},
        [&] { singA4(plugin); },
        [&] {
            out.outputMeter = 0.8f;
            out.inputMeter = 0.05f;
        },
        [&] {
            out.shownCents = -31.f;
            out.detectedHz = 430.f;
        },
        [&] {
            out.historyIndex = 17;
            out.shownTarget = 74.f;
        },                                            // the ribbon's notes move
        [&] { plugin.engine.layers[2].pan = 0.4f; },  // a node, without the console
        [&] { plugin.editor.interaction.orbitHover = 1; },
        [&] {
            plugin.engine.targetMode = kTargetMidiLive;
            holdChord(plugin, {62, 66});
        },
        [&] {
            out.detectedHz = 0.f;
            out.outputMeter = 0.f;
            out.inputMeter = 0.f;
        },
    };
    ASSERT_NE(renderEditorFrame(plugin), nullptr);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i]();
        const platform::Surface* partial = renderEditorFrame(plugin, true);
        ASSERT_NE(partial, nullptr);
        auto copy = platform::Surface::create(partial->width(), partial->height());
        copy->copyFrom(*partial);
        const platform::Surface* whole = renderEditorFrame(plugin, false);
        ASSERT_NE(whole, nullptr);
        int differing = 0;
        for (int y = 0; y < whole->height(); ++y)
            for (int x = 0; x < whole->width(); ++x)
                differing += copy->pixel(x, y) != whole->pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

// A session made with the classic voice keeps it and says so on the studio / live button;
// the natural voice of a new instance leaves the button as it always read.
TEST(ConsoleVoiceMark, AClassicSessionSaysSoOnTheStudioButton) {
    auto buttonDifference = [](bool live) {
        Instance natural;
        Instance classic;
        for (Instance* i : {&natural, &classic}) i->plugin()->engine.liveMode = live;
        classic.plugin()->engine.formantMode = kFormantClassic;
        classic.plugin()->engine.correctionStyle = kCorrectionClassic;
        const platform::Surface* first = renderEditorFrame(*natural.plugin());
        const platform::Surface* second = renderEditorFrame(*classic.plugin());
        return meanChannelDifference(*first, *second, 218, static_cast<int>(editor::kToggleY), 86,
                                     static_cast<int>(editor::kToggleH));
    };
    EXPECT_GT(buttonDifference(false), 3.0) << "STUDIO HQ against LEGACY HQ";
    EXPECT_GT(buttonDifference(true), 3.0) << "LIVE: n ms against LEGACY n ms";
}

}  // namespace
}  // namespace qv::test
