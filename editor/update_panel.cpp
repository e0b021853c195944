// The update panel's drawing and hit tests, in the panel's own 500 x 326 units offset to
// its place in the console; the editor's scale applies to it as to everything else.
#include "editor/update_panel.h"

#include "editor/theme.h"

namespace qv::editor {
namespace {

using platform::Argb;
using platform::Brush;
using platform::Canvas;
using platform::Pen;
using platform::RectF;

constexpr Argb kAmber = 0xffeab308;
constexpr Argb kGreen = 0xff2db987;

// Shifts a panel-local box into console coordinates; only the origin moves, the size stays. The
// close glyph's at(464, 11, 24, 22) lands at x 804, y 188.
RectF at(double x, double y, double w, double h) noexcept {
    return {kPanelX + x, kPanelY + y, w, h};
}

// Takes x and y in console units but the edges in panel units, given as left, right, top, bottom
// rather than as a size. All four edges count as inside.
bool inside(double x, double y, double x0, double x1, double y0, double y1) noexcept {
    return x >= kPanelX + x0 && x <= kPanelX + x1 && y >= kPanelY + y0 && y <= kPanelY + y1;
}

// The two texts get rectangles without a size, so the rectangle serves as a top-left anchor and a
// long value is not fitted to the box.
void buildBox(Canvas& canvas, RectF box, const char* label, const std::string& value) {
    const Brush fill = Brush::solid(0xff0d1118);
    const Pen border = Pen::of(0xff222b3a, 1.0);
    roundedRect(canvas, box, 4, &fill, &border);
    canvas.text(label, uiFont(9.5, true), {box.x + 10, box.y + 6, 0, 0},
                platform::TextPlacement::TopLeft, Brush::solid(0xff7e8a98));
    canvas.text(value, monoFont(12.5, true), {box.x + 10, box.y + 22, 0, 0},
                platform::TextPlacement::TopLeft, Brush::solid(0xffecf0f5));
}

}  // namespace

void paintUpdatePanel(Canvas& canvas, const UpdatePanel& panel) {
    if (!panel.open)
        return;
    const UpdatePanelData& d = panel.data;
    // Only state 3 counts as an update; every other value, 0 included, gives the green "Up to
    // Date" look and the VERIFY label.
    const bool ready = d.shownState == 3;
    const Argb status = ready ? kAmber : kGreen;

    // The console behind it dims: the panel has the editor's input while it is open.
    canvas.fillRect({0, 0, 1180, 680}, Brush::solid(0x99000000));
    const Brush background = Brush::solid(0xff080a0f);
    const Pen frame = Pen::of(0xff2a3444, 1.5);
    roundedRect(canvas, at(0, 0, kPanelW, kPanelH), 6, &background, &frame);
    // Inset by 1 at the left, right and top so the frame's edge stays visible; its bottom, 1 + 44,
    // meets the separator line at 45.
    canvas.fillRect(at(1, 1, 498, 44), Brush::solid(0xff10141b));
    canvas.line({kPanelX + 1, kPanelY + 45}, {kPanelX + 499, kPanelY + 45}, Pen::of(0xff202834, 1));
    canvas.fillEllipse(at(18, 17, 10, 10), Brush::solid(status));
    canvas.text("QUORVI AUDIO SUITE // UPDATE CONTROL", uiFont(12.5, true), at(36, 10, 410, 26),
                platform::TextPlacement::LeftCentred, Brush::solid(0xffecf0f5));
    const Brush glyph = Brush::solid(panel.hover == 3 ? 0xff3c191e : 0xff161b24);
    roundedRect(canvas, at(464, 11, 24, 22), 4, &glyph, nullptr);
    textCentred(canvas, "\u2715", uiFont(11, true), at(464, 11, 24, 22), 0xffecf0f5);

    canvas.text(d.productName + (ready ? "  \u2022  New Update Ready" : "  \u2022  Up to Date"),
                uiFont(15, true), at(20, 56, 460, 24), platform::TextPlacement::LeftCentred,
                Brush::solid(status));
    buildBox(canvas, at(20, 88, 224, 48), "INSTALLED BUILD",
             "v" + d.installedVersion + "  (" + std::to_string(d.installedBuild) + ")");
    // Version and build fall back separately: an empty manifest version with a non-zero manifest
    // build shows the installed version beside the manifest's build.
    buildBox(canvas, at(256, 88, 224, 48), "LIVE MANIFEST",
             "v" + (d.manifestVersion.empty() ? d.installedVersion : d.manifestVersion) + "  (" +
                 std::to_string(d.manifestBuild != 0 ? d.manifestBuild : d.installedBuild) + ")");

    const Brush notesFill = Brush::solid(0xff06080c);
    const Pen notesBorder = Pen::of(0xff222b3a, 1.0);
    roundedRect(canvas, at(20, 148, 460, 108), 4, &notesFill, &notesBorder);
    const std::string notes =
        !d.manifestNotes.empty()
            ? d.manifestNotes
            : "Your installed binary matches the latest release manifest. Launch QuorviUpdater "
              "anytime to verify and synchronize all 15 Quorvi Audio Suite plugins.";
    const platform::Font notesFont = uiFont(11.5, false);
    // The box spans x 20 to 480, so 440 from x 30 leaves 10 on either side. Six lines at 15 apart
    // put the last one's top at 156 + 75 = 231, above the box's bottom at 256; more lines need a
    // taller box.
    const auto lines = wrapText(canvas, notes, notesFont, 440, 6);
    for (std::size_t i = 0; i < lines.size(); ++i)
        canvas.text(lines[i], notesFont, at(30, 156 + 15.0 * static_cast<double>(i), 0, 0),
                    platform::TextPlacement::TopLeft, Brush::solid(0xffc8d2de));

    // The label depends on the state, but the index 0 and the choice it leads to do not.
    dialogButton(canvas, at(20, 270, 212, 36),
                 ready ? "SYNC & UPDATE ALL 15" : "VERIFY ALL 15 PLUGINS", true, panel.hover == 0);
    dialogButton(canvas, at(244, 270, 136, 36), "RELEASE PORTAL", false, panel.hover == 1);
    dialogButton(canvas, at(392, 270, 88, 36), "CLOSE", false, panel.hover == 2);
}

// These edges repeat the rectangles drawn in paintUpdatePanel, so both must change together: the
// primary button at(20, 270, 212, 36) becomes 20 to 232 and 270 to 306. The glyph's area is
// slightly larger than its drawn box. Gaps between buttons give -1.
int updatePanelHoverAt(double x, double y) noexcept {
    if (inside(x, y, 462, 490, 10, 34))
        return 3;
    if (inside(x, y, 20, 232, 270, 306))
        return 0;
    if (inside(x, y, 244, 380, 270, 306))
        return 1;
    if (inside(x, y, 392, 480, 270, 306))
        return 2;
    return -1;
}

// Goes through the hover test, so a press chooses exactly what is highlighted at that point.
// choice is written only when the result is true, and whether the panel is open is left to the
// caller.
bool updatePanelChoiceAt(double x, double y, UpdateChoice& choice) noexcept {
    switch (updatePanelHoverAt(x, y)) {
        case 0:
            choice = UpdateChoice::Updater;
            return true;
        case 1:
            choice = UpdateChoice::Portal;
            return true;
        case 2:
        case 3:
            choice = UpdateChoice::Close;
            return true;
        default:
            return false;
    }
}

}  // namespace qv::editor
