// The Cairo canvas: where paths, arcs, gradients, text and scaled images land in pixels.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/canvas.h"

namespace qv::platform {
namespace {

constexpr Argb kRed = 0xFFFF0000;
constexpr Argb kBlue = 0xFF0000FF;
constexpr Argb kWhite = 0xFFFFFFFF;

std::uint32_t alphaOf(Argb p) {
    return p >> 24;
}
int channel(Argb p, int shift) {
    return static_cast<int>((p >> shift) & 0xFF);
}

std::unique_ptr<Surface> blank(int w, int h) {
    auto s = Surface::create(w, h);
    EXPECT_NE(s, nullptr);
    return s;
}

// Alpha-weighted centre of the ink, and its bounding box (pixels with alpha > 64).
struct Ink {
    double cx = 0;
    double cy = 0;
    int left = 1 << 30;
    int right = -1;
    int top = 1 << 30;
    int bottom = -1;
    double mass = 0;
};

Ink inkOf(const Surface& s) {
    Ink ink;
    double sx = 0;
    double sy = 0;
    for (int y = 0; y < s.height(); ++y) {
        for (int x = 0; x < s.width(); ++x) {
            const double a = alphaOf(s.pixel(x, y));
            sx += a * x;
            sy += a * y;
            ink.mass += a;
            if (a > 64) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
        }
    }
    if (ink.mass > 0) {
        ink.cx = sx / ink.mass + 0.5;
        ink.cy = sy / ink.mass + 0.5;
    }
    return ink;
}

TEST(Surface, RefusesEmptySizes) {
    EXPECT_EQ(Surface::create(0, 10), nullptr);
    EXPECT_EQ(Surface::create(10, 0), nullptr);
    EXPECT_EQ(Surface::create(-3, 5), nullptr);
    auto s = Surface::create(3, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width(), 3);
    EXPECT_EQ(s->height(), 2);
    EXPECT_GE(s->stride(), 12);
    EXPECT_EQ(s->pixel(2, 1), 0u);  // transparent when new
}

TEST(Surface, PixelUnpremultiplies) {
    auto s = blank(4, 4);
    Canvas c(*s);
    c.clear(0x80FF4020);
    std::uint32_t raw;
    std::memcpy(&raw, s->data(), 4);
    EXPECT_EQ(raw >> 24, 0x80u);
    EXPECT_NEAR(static_cast<int>((raw >> 16) & 0xFF), 0x80, 1);  // stored premultiplied
    const Argb p = s->pixel(1, 1);
    EXPECT_EQ(alphaOf(p), 0x80u);
    EXPECT_NEAR(channel(p, 16), 0xFF, 2);
    EXPECT_NEAR(channel(p, 8), 0x40, 2);
    EXPECT_NEAR(channel(p, 0), 0x20, 2);
    EXPECT_EQ(s->pixel(-1, 0), 0u);
    EXPECT_EQ(s->pixel(0, 4), 0u);
}

TEST(Surface, CopyFromSameSizeOnly) {
    auto a = blank(8, 6);
    auto b = blank(8, 6);
    auto other = blank(6, 8);
    Canvas(*a).clear(kRed);
    b->copyFrom(*a);
    EXPECT_EQ(b->pixel(7, 5), kRed);
    other->copyFrom(*a);
    EXPECT_EQ(other->pixel(0, 0), 0u);
    // The copy is visible to drawing that follows it.
    Canvas cb(*b);
    cb.fillRect({0, 0, 4, 6}, Brush::solid(kBlue));
    EXPECT_EQ(b->pixel(1, 1), kBlue);
    EXPECT_EQ(b->pixel(6, 1), kRed);
}

TEST(Surface, PngRoundTrip) {
    const std::string path = testing::TempDir() + "qv_canvas_roundtrip.png";
    auto s = blank(32, 20);
    {
        Canvas c(*s);
        c.fillRect({0, 0, 32, 20}, Brush::linear({0, 0}, 0x20FF0000, {32, 0}, 0xFF00FF80));
        c.fillEllipse({4, 4, 12, 12}, Brush::solid(0xC0FFFFFF));
    }
    ASSERT_TRUE(s->writePng(path.c_str()));
    auto back = Surface::readPng(path.c_str());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width(), 32);
    ASSERT_EQ(back->height(), 20);
    // PNG keeps straight colour; premultiplied values come back within rounding.
    for (int y = 0; y < 20; ++y) {
        for (int i = 0; i < 32 * 4; ++i) {
            ASSERT_NEAR(s->data()[y * s->stride() + i], back->data()[y * back->stride() + i], 1)
                << "row " << y << " byte " << i;
        }
    }
    std::remove(path.c_str());
}

TEST(Surface, ReadsOpaquePngAsArgb) {
    const std::string path = testing::TempDir() + "qv_canvas_opaque.png";
    cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 5, 5);
    cairo_t* cr = cairo_create(rgb);
    cairo_set_source_rgb(cr, 0.0, 0.0, 1.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(rgb, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(rgb);
    auto back = Surface::readPng(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(cairo_image_surface_get_format(back->native()), CAIRO_FORMAT_ARGB32);
    EXPECT_EQ(back->pixel(2, 2), kBlue);
    std::remove(path.c_str());

    EXPECT_EQ(Surface::readPng("/nonexistent/qv.png"), nullptr);
    EXPECT_EQ(Surface::readPng(nullptr), nullptr);
}

// The rounded rectangle the editor builds from four quarter arcs.
void roundedRect(Canvas& c, RectF r, double d) {
    c.beginPath();
    c.addArc({r.x, r.y, d, d}, 180, 90);
    c.addArc({r.x + r.w - d, r.y, d, d}, 270, 90);
    c.addArc({r.x + r.w - d, r.y + r.h - d, d, d}, 0, 90);
    c.addArc({r.x, r.y + r.h - d, d, d}, 90, 90);
    c.closeFigure();
}

TEST(CanvasPath, RoundedRectangleFromArcs) {
    auto s = blank(100, 80);
    Canvas c(*s);
    roundedRect(c, {10, 10, 80, 60}, 20);
    c.fillPath(Brush::solid(kRed));
    ASSERT_TRUE(c.ok());
    struct Case {
        int x, y;
        bool inside;
    } cases[] = {
        {50, 40, true},  {11, 40, true}, {88, 40, true},  {50, 11, true},  {50, 68, true},
        {16, 16, true},  {83, 63, true}, {11, 11, false}, {88, 11, false}, {11, 68, false},
        {88, 68, false}, {9, 40, false}, {91, 40, false}, {50, 9, false},  {50, 71, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(s->pixel(k.x, k.y) == kRed, k.inside) << k.x << "," << k.y;
        if (!k.inside) {
            EXPECT_EQ(alphaOf(s->pixel(k.x, k.y)), 0u) << k.x << "," << k.y;
        }
    }
}

// An open figure's next arc is joined to it by a line; a closed figure's is not, and a
// primitive drawn in between changes neither.
TEST(CanvasPath, ArcsJoinOnlyWithinAFigure) {
    const struct {
        bool close;
        bool primitiveBetween;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& k : cases) {
        auto s = blank(100, 40);
        Canvas c(*s);
        c.beginPath();
        c.addArc({0, 0, 20, 40}, 0, 180);  // starts at (20, 20)
        if (k.close)
            c.closeFigure();
        if (k.primitiveBetween)
            c.fillRect({40, 0, 2, 2}, Brush::solid(kBlue));
        c.addArc({70, 0, 20, 40}, 0, 180);  // starts at (90, 20)
        c.strokePath(Pen::of(kWhite, 2));
        EXPECT_EQ(alphaOf(s->pixel(50, 20)) > 200, !k.close)
            << "closed " << k.close << ", primitive between " << k.primitiveBetween;
    }
}

TEST(CanvasPath, FillKeepsThePathForAStroke) {
    auto s = blank(40, 40);
    Canvas c(*s);
    c.beginPath();
    c.addRectangle({10, 10, 20, 20});
    c.fillPath(Brush::solid(kRed));
    c.strokePath(Pen::of(kBlue, 2));
    EXPECT_EQ(s->pixel(20, 20), kRed);
    EXPECT_EQ(s->pixel(10, 20), kBlue);
    // beginPath starts over.
    c.beginPath();
    c.addRectangle({0, 0, 5, 5});
    c.fillPath(Brush::solid(0xFF00FF00));
    EXPECT_EQ(s->pixel(20, 20), kRed);
    EXPECT_EQ(s->pixel(2, 2), 0xFF00FF00);
}

TEST(CanvasPath, PrimitivesLeaveThePathAlone) {
    auto s = blank(60, 20);
    Canvas c(*s);
    c.beginPath();
    c.addRectangle({0, 0, 10, 10});
    c.fillRect({20, 0, 10, 10}, Brush::solid(kBlue));
    c.text("x", Font{}, {40, 5, 0, 0}, TextPlacement::Centred, Brush::solid(kBlue));
    c.addRectangle({0, 10, 10, 10});
    c.fillPath(Brush::solid(kRed));
    EXPECT_EQ(s->pixel(5, 5), kRed);
    EXPECT_EQ(s->pixel(5, 15), kRed);
    EXPECT_EQ(s->pixel(25, 5), kBlue);
    EXPECT_EQ(s->pixel(25, 15), 0u);
}

// Even-odd filling, as GDI+ paths fill by default: an ellipse inside another is a hole.
TEST(CanvasPath, NestedFiguresMakeAHole) {
    auto s = blank(40, 40);
    Canvas c(*s);
    c.beginPath();
    c.addEllipse({0, 0, 40, 40});
    c.addEllipse({10, 10, 20, 20});
    c.fillPath(Brush::solid(kRed));
    EXPECT_EQ(s->pixel(20, 20), 0u);
    EXPECT_EQ(s->pixel(5, 20), kRed);
}

struct ArcCase {
    const char* what;
    RectF box;
    double start;
    double sweep;
    PointF inked;
    PointF blank;
};

TEST(CanvasArc, AnglesTurnClockwiseOnScreen) {
    const ArcCase cases[] = {
        // Circle centred (55, 55), radius 50.
        {"0..90 is the lower right", {5, 5, 100, 100}, 0, 90, {90.4, 90.4}, {90.4, 19.6}},
        {"0..-90 is the upper right", {5, 5, 100, 100}, 0, -90, {90.4, 19.6}, {90.4, 90.4}},
        {"180..270 is the upper left", {5, 5, 100, 100}, 180, 90, {19.6, 19.6}, {19.6, 90.4}},
        // On an ellipse the angle is the ray's, as in GDI+: at 45 degrees on a 200 x 100
        // ellipse the ray meets it at (44.7, 44.7) from the centre, where the unit-circle
        // parameter would put the point at (70.7, 35.4).
        {"geometric angle on an ellipse", {5, 5, 200, 100}, 40, 10, {149.7, 99.7}, {175.7, 90.4}},
    };
    for (const ArcCase& k : cases) {
        auto s = blank(210, 110);
        Canvas c(*s);
        c.strokeArc(k.box, k.start, k.sweep, Pen::of(kWhite, 3));
        EXPECT_GT(alphaOf(s->pixel(static_cast<int>(k.inked.x), static_cast<int>(k.inked.y))), 100u)
            << k.what;
        EXPECT_EQ(alphaOf(s->pixel(static_cast<int>(k.blank.x), static_cast<int>(k.blank.y))), 0u)
            << k.what;
    }
}

int runLength(const Surface& s, int x0, int y0, int dx, int dy, int steps) {
    int n = 0;
    for (int i = 0; i < steps; ++i) n += alphaOf(s.pixel(x0 + i * dx, y0 + i * dy)) > 128;
    return n;
}

// The stretch of an ellipse must not stretch the pen.
TEST(CanvasArc, EllipseStrokeHasEvenWidth) {
    auto s = blank(220, 70);
    Canvas c(*s);
    c.strokeEllipse({10, 10, 200, 50}, Pen::of(kWhite, 4));
    EXPECT_NEAR(runLength(*s, 110, 0, 0, 1, 20), 4, 1);   // across the top
    EXPECT_NEAR(runLength(*s, 200, 35, 1, 0, 20), 4, 1);  // across the right end
}

TEST(CanvasBrush, LinearGradientPadsItsEnds) {
    auto s = blank(100, 4);
    Canvas c(*s);
    c.fillRect({0, 0, 100, 4}, Brush::linear({10, 0}, kRed, {90, 0}, kBlue));
    const Argb left = s->pixel(3, 2);
    const Argb mid = s->pixel(50, 2);
    const Argb right = s->pixel(96, 2);
    EXPECT_EQ(left, kRed);
    EXPECT_EQ(right, kBlue);
    EXPECT_NEAR(channel(mid, 16), 128, 8);
    EXPECT_NEAR(channel(mid, 0), 128, 8);
}

// White at the centre to black at the rim of a 100 x 50 ellipse: brightness falls with
// the distance measured in the ellipse's own proportions.
TEST(CanvasBrush, EllipseGradientFollowsTheEllipse) {
    auto s = blank(100, 50);
    Canvas c(*s);
    const RectF box{0, 0, 100, 50};
    c.fillEllipse(box, Brush::ellipseGradient(box, kWhite, 0xFF000000));
    // Along each axis: the centre, and 0.4 and 0.8 of the way to the rim.
    const int points[][2] = {{50, 25}, {70, 25}, {90, 25}, {50, 35}, {50, 45}};
    for (const auto& [x, y] : points) {
        // Pixel centres are half a pixel off the pixel's corner.
        const double d = std::hypot((x + 0.5 - 50) / 50, (y + 0.5 - 25) / 25);
        EXPECT_NEAR(channel(s->pixel(x, y), 8), 255 * (1 - d), 6) << x << "," << y;
    }
}

TEST(CanvasText, PlacementOfTheInk) {
    const Font font{FontFamily::Sans, 20.0, false};
    {
        auto s = blank(200, 100);
        Canvas c(*s);
        c.text("HOH", font, {100, 50, 0, 0}, TextPlacement::Centred, Brush::solid(kWhite));
        const Ink ink = inkOf(*s);
        ASSERT_GT(ink.mass, 0);
        EXPECT_NEAR(ink.cx, 100, 2);
        EXPECT_NEAR(ink.cy, 50, 2);
    }
    {
        auto s = blank(200, 100);
        Canvas c(*s);
        c.text("HOH", font, {0, 0, 200, 100}, TextPlacement::Centred, Brush::solid(kWhite));
        const Ink ink = inkOf(*s);
        EXPECT_NEAR(ink.cx, 100, 2);
        EXPECT_NEAR(ink.cy, 50, 2);
    }
    {
        auto s = blank(200, 100);
        Canvas c(*s);
        c.text("HOH", font, {30, 40, 0, 20}, TextPlacement::LeftCentred, Brush::solid(kWhite));
        const Ink ink = inkOf(*s);
        EXPECT_GE(ink.left, 30);
        EXPECT_LE(ink.left, 33);  // the H's side bearing
        EXPECT_NEAR(ink.cy, 50, 2);
    }
    {
        auto s = blank(200, 100);
        Canvas c(*s);
        c.text("HOH", font, {30, 20, 0, 0}, TextPlacement::TopLeft, Brush::solid(kWhite));
        const Ink ink = inkOf(*s);
        EXPECT_GE(ink.left, 30);
        EXPECT_LE(ink.left, 33);
        // Capitals start below the top of the line box by ascent minus cap height (18.6 -
        // 14.6 px), give or take the glyphs' snapping to whole pixels.
        EXPECT_GE(ink.top, 23);
        EXPECT_LE(ink.top, 26);
    }
}

int rightInk(const std::string& text, FontFamily family) {
    auto s = blank(200, 40);
    Canvas c(*s);
    c.text(text, Font{family, 16.0, false}, {10, 5, 0, 0}, TextPlacement::TopLeft,
           Brush::solid(kWhite));
    return inkOf(*s).right;
}

// Mono must resolve to a monospaced face: an "M" after narrow letters ends where it
// ends after wide ones.
TEST(CanvasText, MonoIsMonospaced) {
    EXPECT_NEAR(rightInk("iiiM", FontFamily::Mono), rightInk("MMMM", FontFamily::Mono), 1);
    EXPECT_LT(rightInk("iiiM", FontFamily::Sans), rightInk("MMMM", FontFamily::Sans) - 10);
}

TEST(CanvasText, BoldHasMoreInk) {
    auto regular = blank(100, 40);
    auto bold = blank(100, 40);
    Canvas(*regular).text("Gain", Font{FontFamily::Sans, 16, false}, {50, 20, 0, 0},
                          TextPlacement::Centred, Brush::solid(kWhite));
    Canvas(*bold).text("Gain", Font{FontFamily::Sans, 16, true}, {50, 20, 0, 0},
                       TextPlacement::Centred, Brush::solid(kWhite));
    EXPECT_GT(inkOf(*bold).mass, inkOf(*regular).mass * 1.15);
}

// Inputs that would put a Cairo context into its error state are dropped or repaired, so
// later drawing still happens.
TEST(CanvasRobustness, BadInputDoesNotStopDrawing) {
    auto s = blank(40, 40);
    Canvas c(*s);
    const double nan = std::nan("");
    c.beginPath();
    c.addArc({10, 10, 0, 20}, 0, 90);
    c.addArc({nan, 0, 10, 10}, 0, 90);
    c.addEllipse({0, 0, 10, -1});
    c.fillPath(Brush::solid(kRed));
    c.strokeArc({0, 0, 0, 0}, 0, 90, Pen::of(kRed, 2));
    c.fillEllipse({0, 0, 10, 10}, Brush::ellipseGradient({0, 0, 0, 10}, kRed, kBlue));
    c.text("caf\xE9 \xFF\xC3", Font{}, {20, 20, 0, 0}, TextPlacement::Centred,
           Brush::solid(kWhite));
    c.line({0, 0}, {nan, 4}, Pen::of(kRed, 1));
    EXPECT_TRUE(c.ok());
    c.fillRect({30, 30, 10, 10}, Brush::solid(kBlue));
    EXPECT_EQ(s->pixel(35, 35), kBlue);
    EXPECT_TRUE(c.ok());
}

TEST(CanvasImage, DrawImageAtItsOwnSize) {
    auto image = blank(10, 10);
    Canvas(*image).clear(kRed);
    auto s = blank(30, 30);
    Canvas c(*s);
    c.drawImage(*image, 5, 5);
    EXPECT_EQ(s->pixel(5, 5), kRed);
    EXPECT_EQ(s->pixel(14, 14), kRed);
    EXPECT_EQ(s->pixel(4, 4), 0u);
    EXPECT_EQ(s->pixel(15, 15), 0u);
}

// Knob bodies are drawn at four times their size and scaled down.
TEST(CanvasImage, ScaledDownDiscKeepsItsCoverage) {
    auto big = blank(160, 160);
    Canvas(*big).fillEllipse({0, 0, 160, 160}, Brush::solid(kWhite));
    auto s = blank(40, 40);
    Canvas c(*s);
    c.drawImageScaled(*big, {0, 0, 40, 40});
    double coverage = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) coverage += alphaOf(s->pixel(x, y)) / 255.0;
    EXPECT_NEAR(coverage, 3.14159265 * 20 * 20, 0.02 * 3.14159265 * 400);
    EXPECT_EQ(s->pixel(20, 20), kWhite);
    EXPECT_EQ(alphaOf(s->pixel(0, 0)), 0u);
    EXPECT_GT(alphaOf(s->pixel(0, 20)), 150u);  // the rim reaches the edge undimmed
}

// An opaque image stays opaque to its border, scaled either way.
TEST(CanvasImage, ScalingDoesNotDarkenTheEdges) {
    auto opaque = blank(16, 16);
    Canvas(*opaque).clear(kRed);
    for (RectF dest : {RectF{0, 0, 4, 4}, RectF{0, 0, 64, 64}}) {
        auto s = blank(64, 64);
        Canvas c(*s);
        c.drawImageScaled(*opaque, dest);
        const int last = static_cast<int>(dest.w) - 1;
        for (int p : {0, last}) {
            for (Argb q : {s->pixel(p, 0), s->pixel(0, p), s->pixel(p, last)}) {
                EXPECT_GE(alphaOf(q), 254u) << dest.w;
                EXPECT_GE(channel(q, 16), 254) << dest.w;
            }
        }
        if (dest.w < 64) {
            EXPECT_EQ(s->pixel(last + 1, 0), 0u);
        }
    }
}

}  // namespace
}  // namespace qv::platform
