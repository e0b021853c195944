// The editor's look: the palette, the two font families and the drawing primitives every
// panel is built from (rounded rectangles, panel frames, buttons, status dots, screws,
// knobs). Primitives draw into a canvas and keep nothing but the knob body images, which
// are rendered once per radius at four times their size and reduced with a high-quality
// filter, so that each knob afterwards costs one image draw.
//
// [ui] Everything here runs on the editor's thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas.h"

namespace qv::editor {

using platform::Argb;
using platform::Brush;
using platform::Canvas;
using platform::Font;
using platform::Pen;
using platform::PointF;
using platform::RectF;
using platform::TextPlacement;

// Palette roles used in more than one place; every other colour is written where it is used.
inline constexpr Argb kBlueAccent = 0xFF70C6EA;
inline constexpr Argb kGoldAccent = 0xFFE8C27C;
inline constexpr Argb kPanelBorder = 0xD2222E40;
inline constexpr Argb kPanelTitle = 0xFFE0ECF8;
inline constexpr Argb kSecondaryText = 0xFF7E92AA;

// "Segoe UI" and "Consolas" at an em size in pixels.
inline Font uiFont(double sizePx, bool bold) noexcept {
    return Font{platform::FontFamily::Sans, sizePx, bold};
}
inline Font monoFont(double sizePx, bool bold) noexcept {
    return Font{platform::FontFamily::Mono, sizePx, bold};
}

// Filled first, then outlined; either may be null. Plain rectangle when the corner
// diameter min(2r, w, h) is 0.5 or less.
void roundedRect(Canvas& canvas, RectF rect, double radius, const Brush* fill, const Pen* pen);
// Text helpers with the three placements: centred in rect (on its x, y when rect has no
// size), left-centred on (x, y), top-left at (x, y).
void textCentred(Canvas& canvas, const char* text, const Font& font, RectF rect, Argb colour);
void textLeftCentred(Canvas& canvas, const char* text, const Font& font, double x, double y,
                     Argb colour);
void textTopLeft(Canvas& canvas, const char* text, const Font& font, double x, double y,
                 const Brush& brush);

// text word by word into lines no wider than width, a line feed starting a new line; a
// word wider than a line on its own (a file path) is broken after its last '/' that fits,
// else at the last character that fits. As many lines as maxLines allows.
std::vector<std::string> wrapText(Canvas& canvas, std::string_view text, const Font& font,
                                  double width, std::size_t maxLines);

// A button of the panels drawn over the console: green when primary, else grey.
void dialogButton(Canvas& canvas, RectF box, const char* label, bool primary, bool hovered);

void panelFrame(Canvas& canvas, RectF rect, const char* title, Argb accent);
void screwHead(Canvas& canvas, double x, double y);
// Always at y 11, height 26.
void headerButton(Canvas& canvas, double x, double w, const char* text, bool active, bool hover,
                  bool done);
void pillButton(Canvas& canvas, RectF rect, const char* text, bool on, bool hover, bool gold);
// Always centred at y 24.
void statusDot(Canvas& canvas, double x, Argb colour, bool lit, bool hover);

// The three knob body images (radius 24, 21, 18). Any may be null after a failed
// creation: the knob then draws without its body.
struct KnobBodies {
    std::unique_ptr<platform::Surface> r24;
    std::unique_ptr<platform::Surface> r21;
    std::unique_ptr<platform::Surface> r18;
    double scale = 1.0;  // image pixels per console pixel

    bool complete() const noexcept { return r24 && r21 && r18; }
    // Renders any missing image for the editor's scale (all of them anew when the scale
    // changed). Allocates.
    void createMissing(double forScale = 1.0);
    void release() noexcept;
};

// A (2R + 12)-pixel square image of the knob body for radius R, times the scale; null on
// failure.
std::unique_ptr<platform::Surface> renderKnobBody(int radius, double scale = 1.0);

struct KnobLook {
    double cx = 0.0;
    double cy = 0.0;
    double radius = 21.0;
    double value = 0.0;  // clamped to 0..1 when drawn
    const char* label = "";
    const char* valueText = "";
    bool bipolar = false;
    bool hover = false;
    bool focused = false;
    bool dragging = false;
    bool gold = false;
};

void drawKnob(Canvas& canvas, const KnobBodies& bodies, const KnobLook& knob);

}  // namespace qv::editor
