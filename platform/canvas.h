// Offscreen drawing for the editor: 32-bit image surfaces and an anti-aliased canvas
// on them, built on Cairo.
//
// The editor's paint layers, knob bodies and screenshots are image surfaces in Cairo's
// ARGB32 format (premultiplied alpha, native-endian 32-bit pixels, rows top-down). The
// canvas offers exactly the operations the editor's primitives need, with the editor's
// conventions: colours are straight (not premultiplied) 0xAARRGGBB values, angles are
// degrees clockwise from the positive x axis (y grows downwards), arcs and ellipses are
// given by their bounding box. Drawing failures are recorded in the canvas's status and
// never interrupt drawing. Everything here runs on the editor's (UI) thread and may
// allocate.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

struct _cairo;
struct _cairo_surface;

namespace qv::platform {

using Argb = std::uint32_t;  // alpha in the top byte, straight colour

struct PointF {
    double x = 0.0;
    double y = 0.0;
};

struct RectF {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
};

// Pixels of a surface or a window.
struct RectI {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// A solid colour, a linear gradient between two points (colour1 at p1, colour2 at p2,
// padded beyond them), or the gradient of an ellipse filled from colour1 at its centre to
// colour2 at its rim.
struct Brush {
    enum class Kind { Solid, Linear, Ellipse };
    Kind kind = Kind::Solid;
    Argb colour1 = 0;
    Argb colour2 = 0;
    PointF p1;
    PointF p2;
    RectF ellipse;

    static Brush solid(Argb colour) noexcept {
        Brush b;
        b.colour1 = colour;
        return b;
    }
    static Brush linear(PointF from, Argb fromColour, PointF to, Argb toColour) noexcept {
        Brush b;
        b.kind = Kind::Linear;
        b.p1 = from;
        b.colour1 = fromColour;
        b.p2 = to;
        b.colour2 = toColour;
        return b;
    }
    static Brush ellipseGradient(RectF box, Argb centre, Argb rim) noexcept {
        Brush b;
        b.kind = Kind::Ellipse;
        b.ellipse = box;
        b.colour1 = centre;
        b.colour2 = rim;
        return b;
    }
};

struct Pen {
    Brush brush;
    double width = 1.0;
    bool roundCaps = false;  // round start and end caps; flat otherwise
    bool roundJoin = false;  // round line joins; mitred otherwise

    static Pen of(Argb colour, double width, bool roundCaps = false) noexcept {
        Pen p;
        p.brush = Brush::solid(colour);
        p.width = width;
        p.roundCaps = roundCaps;
        return p;
    }
};

// Sans stands for "Segoe UI", Mono for "Consolas"; each resolves through fontconfig to
// the installed font nearest to it (DejaVu Sans, Liberation Sans; a monospace face).
enum class FontFamily { Sans, Mono };

struct Font {
    FontFamily family = FontFamily::Sans;
    double sizePx = 9.0;  // em size in pixels
    bool bold = false;
};

// Centred: centred in the layout rectangle, or on its (x, y) when it has zero size.
// LeftCentred: left edge at x, vertically centred on y + h / 2 (on y for a zero height).
// TopLeft: the text's top-left corner at (x, y).
enum class TextPlacement { Centred, LeftCentred, TopLeft };

class Surface {
public:
    // A transparent surface; null if it cannot be created (no memory, size <= 0).
    static std::unique_ptr<Surface> create(int width, int height);
    // Null if the file cannot be read as a PNG.
    static std::unique_ptr<Surface> readPng(const char* path);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int width() const noexcept;
    int height() const noexcept;
    int stride() const noexcept;                // bytes per row
    const std::uint8_t* data() const noexcept;  // premultiplied native-endian ARGB32
    // The pixel at (x, y) un-premultiplied to a straight 0xAARRGGBB; 0 outside.
    Argb pixel(int x, int y) const noexcept;

    // Copies the whole of other, which must have the same size (else nothing happens).
    void copyFrom(const Surface& other) noexcept;
    // Copies these rectangles of other, the same size as this, to the same place; the
    // rectangles are clipped to the surface.
    void copyRectsFrom(const Surface& other, const RectI* rects, int count) noexcept;
    bool writePng(const char* path) const;

    _cairo_surface* native() const noexcept { return surface_; }

private:
    explicit Surface(_cairo_surface* surface) noexcept : surface_(surface) {}
    _cairo_surface* surface_;
};

class Canvas {
public:
    // Anti-aliased drawing into target, which must outlive the canvas; with a scale, every
    // coordinate and size given to the canvas is multiplied by it (a HiDPI editor draws
    // its 1180 x 680 layout into a larger surface).
    explicit Canvas(Surface& target, double scale = 1.0);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // False once any drawing operation failed.
    bool ok() const noexcept;

    void clear(Argb colour = 0);
    // Limits all further drawing to these rectangles.
    void clipTo(const RectF* rects, int count);

    // One current path made of figures. addArc continues the current figure (a straight
    // line joins it to the arc's start) or starts one; closeFigure closes it with a line.
    void beginPath();
    void addArc(RectF box, double startDeg, double sweepDeg);
    void addRectangle(RectF rect);
    void addEllipse(RectF box);
    void closeFigure();
    void fillPath(const Brush& brush);  // the path stays for a following strokePath
    void strokePath(const Pen& pen);

    void fillRect(RectF rect, const Brush& brush);
    void fillEllipse(RectF box, const Brush& brush);
    void strokeEllipse(RectF box, const Pen& pen);
    void strokeArc(RectF box, double startDeg, double sweepDeg, const Pen& pen);
    void line(PointF from, PointF to, const Pen& pen);
    void polyline(const PointF* points, int count, const Pen& pen);

    // How far a line of UTF-8 text advances in the font: for wrapping text to a width.
    double textWidth(std::string_view utf8, const Font& font);
    // UTF-8 text, one line.
    void text(std::string_view utf8, const Font& font, RectF layout, TextPlacement placement,
              const Brush& brush);

    // The image at its own size with its top-left at (x, y).
    void drawImage(const Surface& image, double x, double y);
    // The image scaled into dest with a high-quality (bicubic-class) filter.
    void drawImageScaled(const Surface& image, RectF dest);

private:
    _cairo* cr_;
};

}  // namespace qv::platform
