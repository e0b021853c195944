// The canvas on Cairo image surfaces.
//
// The editor's drawing code is written with GDI+ habits, so the canvas keeps GDI+'s
// meaning where Cairo's differs: one current path that drawing does not consume (fillPath
// and strokePath preserve it, and the one-shot primitives build their path aside and put
// the caller's back), arcs that join the open figure with a line but never a closed one,
// even-odd filling (GDI+'s default fill mode), pens at least one pixel wide, and angles on
// an ellipse measured geometrically, not as the parameter of the unit circle the ellipse is
// stretched from. Cairo's own angle convention already matches: with y down, growing
// angles turn clockwise on screen.
//
// A Cairo context that meets an error stops drawing for good, so the inputs that would
// trip one for no good reason (a zero-sized box, whose scaling cannot be inverted; a
// non-finite coordinate; text that is not UTF-8) are dropped or repaired before they reach
// it. What fails anyway (memory) stays in the context's status for ok().
#include <cairo.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/canvas.h"

namespace qv::platform {
namespace {

// Pixman, which Cairo draws with, builds its chain of implementations when it is loaded
// and never frees it. A host that unloads and reloads the plug-in would unload pixman
// with it and lose that chain each time, so pixman stays loaded once we brought it in.
struct KeepPixmanLoaded {
    KeepPixmanLoaded() noexcept {
        dlopen("libpixman-1.so.0", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
};
const KeepPixmanLoaded gKeepPixmanLoaded;

constexpr double kPi = 3.14159265358979323846;

double radians(double degrees) noexcept {
    return degrees * (kPi / 180.0);
}

bool finite(double v) noexcept {
    return std::isfinite(v);
}
bool finite(PointF p) noexcept {
    return finite(p.x) && finite(p.y);
}
bool usableBox(const RectF& r) noexcept {
    return finite(r.x) && finite(r.y) && finite(r.w) && finite(r.h) && r.w > 0.0 && r.h > 0.0;
}

void setColour(cairo_t* cr, Argb c) noexcept {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                          (c & 0xFF) / 255.0, (c >> 24) / 255.0);
}

void addStop(cairo_pattern_t* p, double offset, Argb c) noexcept {
    cairo_pattern_add_color_stop_rgba(p, offset, ((c >> 16) & 0xFF) / 255.0,
                                      ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                      (c >> 24) / 255.0);
}

void setBrush(cairo_t* cr, const Brush& brush) noexcept {
    cairo_pattern_t* pattern = nullptr;
    switch (brush.kind) {
        case Brush::Kind::Solid:
            setColour(cr, brush.colour1);
            return;
        case Brush::Kind::Linear:
            if (!finite(brush.p1) || !finite(brush.p2)) {
                setColour(cr, brush.colour1);
                return;
            }
            pattern = cairo_pattern_create_linear(brush.p1.x, brush.p1.y, brush.p2.x, brush.p2.y);
            break;
        case Brush::Kind::Ellipse: {
            const RectF& e = brush.ellipse;
            if (!usableBox(e)) {
                setColour(cr, brush.colour2);
                return;
            }
            // A unit-circle gradient, stretched onto the ellipse by the pattern matrix
            // (which maps user space into pattern space, hence the inverse).
            pattern = cairo_pattern_create_radial(0.0, 0.0, 0.0, 0.0, 0.0, 1.0);
            cairo_matrix_t m;
            cairo_matrix_init(&m, e.w / 2.0, 0.0, 0.0, e.h / 2.0, e.x + e.w / 2.0, e.y + e.h / 2.0);
            cairo_matrix_invert(&m);
            cairo_pattern_set_matrix(pattern, &m);
            break;
        }
    }
    addStop(pattern, 0.0, brush.colour1);
    addStop(pattern, 1.0, brush.colour2);
    // Padding keeps the end colours beyond the gradient, and at an ellipse's anti-aliased
    // rim, where pixel centres fall just outside the unit circle.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
}

void setPen(cairo_t* cr, const Pen& pen) noexcept {
    setBrush(cr, pen.brush);
    // GDI+ draws a zero-width pen one pixel wide; Cairo would draw nothing.
    const double width = finite(pen.width) && pen.width > 0.0 ? pen.width : 1.0;
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, pen.roundCaps ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, pen.roundJoin ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
}

// The parameter on the unit circle of the point at `degrees` on an ellipse with these
// radii, in the same turn as the angle, so that a sweep keeps its direction and length in
// whole turns.
double ellipseParameter(double degrees, double rx, double ry) noexcept {
    const double a = radians(degrees);
    const double s = std::sin(a);
    const double c = std::cos(a);
    if (rx == ry || std::fabs(s) < 1e-9 || std::fabs(c) < 1e-9)
        return a;
    double t = std::atan2(s / ry, c / rx);
    t += 2.0 * kPi * (std::round(a / (2.0 * kPi)) - std::round(t / (2.0 * kPi)));
    return t;
}

// Appends an arc of the ellipse in box to the current path. Cairo joins it to the current
// point with a line, as GDI+ does within a figure.
void appendArc(cairo_t* cr, const RectF& box, double startDeg, double sweepDeg) noexcept {
    if (!usableBox(box) || !finite(startDeg) || !finite(sweepDeg))
        return;
    sweepDeg = std::clamp(sweepDeg, -360.0, 360.0);
    const double rx = box.w / 2.0;
    const double ry = box.h / 2.0;
    const double t0 = ellipseParameter(startDeg, rx, ry);
    const double t1 = ellipseParameter(startDeg + sweepDeg, rx, ry);
    // The path is kept in device space, so the stretch applies to the arc only and a
    // later stroke has the same width all round.
    cairo_save(cr);
    cairo_translate(cr, box.x + rx, box.y + ry);
    cairo_scale(cr, rx, ry);
    if (sweepDeg >= 0.0)
        cairo_arc(cr, 0.0, 0.0, 1.0, t0, t1);
    else
        cairo_arc_negative(cr, 0.0, 0.0, 1.0, t0, t1);
    cairo_restore(cr);
}

void appendEllipse(cairo_t* cr, const RectF& box) noexcept {
    if (!usableBox(box))
        return;
    cairo_new_sub_path(cr);
    appendArc(cr, box, 0.0, 360.0);
    cairo_close_path(cr);
    cairo_new_sub_path(cr);
}

// Sets the caller's current path aside while a primitive draws with a path of its own.
class PathAside {
public:
    explicit PathAside(cairo_t* cr) noexcept
        : cr_(cr), hadPoint_(cairo_has_current_point(cr)), saved_(cairo_copy_path(cr)) {
        cairo_new_path(cr);
    }
    ~PathAside() {
        cairo_new_path(cr_);
        if (saved_ != nullptr && saved_->status == CAIRO_STATUS_SUCCESS && saved_->num_data > 0)
            cairo_append_path(cr_, saved_);
        // A copied path ends with the move-to Cairo keeps after a close; without this the
        // next arc would be joined to the closed figure.
        if (!hadPoint_)
            cairo_new_sub_path(cr_);
        cairo_path_destroy(saved_);
    }
    PathAside(const PathAside&) = delete;
    PathAside& operator=(const PathAside&) = delete;

private:
    cairo_t* cr_;
    bool hadPoint_;
    cairo_path_t* saved_;
};

// Sans asks for the editor's face by name: fontconfig's rules give the nearest installed
// sans face when it is missing. Mono asks for its face and checks that what came back is
// monospaced, since a system without a rule for it would hand out the default sans.
const char* familyName(cairo_t* cr, FontFamily family) noexcept {
    if (family == FontFamily::Sans)
        return "Segoe UI";
    static std::atomic<int> monoChoice{0};  // 0 unknown, 1 "Consolas" itself, 2 fallback
    int choice = monoChoice.load(std::memory_order_relaxed);
    if (choice == 0) {
        cairo_save(cr);
        cairo_select_font_face(cr, "Consolas", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 100.0);
        cairo_text_extents_t narrow;
        cairo_text_extents_t wide;
        cairo_text_extents(cr, "i", &narrow);
        cairo_text_extents(cr, "M", &wide);
        cairo_restore(cr);
        choice = std::fabs(narrow.x_advance - wide.x_advance) < 1.0 ? 1 : 2;
        if (cairo_status(cr) == CAIRO_STATUS_SUCCESS)
            monoChoice.store(choice, std::memory_order_relaxed);
    }
    return choice == 1 ? "Consolas" : "monospace";
}

int utf8SequenceLength(const unsigned char* s, std::size_t left) noexcept {
    const unsigned char b = s[0];
    if (b < 0x80)
        return 1;
    int n = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0)
            lo = 0xA0;
        if (b == 0xED)
            hi = 0x9F;  // no UTF-16 surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0)
            lo = 0x90;
        if (b == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (left < static_cast<std::size_t>(n) || s[1] < lo || s[1] > hi)
        return 0;
    for (int i = 2; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    }
    return n;
}

// Copies text into out (room for 2 * size + 1 bytes) as NUL-terminated UTF-8. A byte that
// does not start a valid sequence is taken as Latin-1, which is what names typed on older
// systems usually are; an embedded NUL ends the text.
void toValidUtf8(std::string_view text, char* out) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < text.size() && s[i] != 0) {
        const int n = utf8SequenceLength(s + i, text.size() - i);
        if (n > 0) {
            std::memcpy(out + o, s + i, static_cast<std::size_t>(n));
            i += static_cast<std::size_t>(n);
            o += static_cast<std::size_t>(n);
        } else {
            out[o++] = static_cast<char>(0xC0 | (s[i] >> 6));
            out[o++] = static_cast<char>(0x80 | (s[i] & 0x3F));
            ++i;
        }
    }
    out[o] = '\0';
}

}  // namespace

// Surface

std::unique_ptr<Surface> Surface::create(int width, int height) {
    if (width <= 0 || height <= 0)
        return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    std::unique_ptr<Surface> surface(new (std::nothrow) Surface(s));
    if (!surface)
        cairo_surface_destroy(s);
    return surface;
}

std::unique_ptr<Surface> Surface::readPng(const char* path) {
    if (path == nullptr)
        return nullptr;
    cairo_surface_t* png = cairo_image_surface_create_from_png(path);
    if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(png);
        return nullptr;
    }
    if (cairo_image_surface_get_format(png) == CAIRO_FORMAT_ARGB32) {
        std::unique_ptr<Surface> surface(new (std::nothrow) Surface(png));
        if (!surface)
            cairo_surface_destroy(png);
        return surface;
    }
    // Opaque and grey files come in other formats; everything here is ARGB32.
    auto surface = create(cairo_image_surface_get_width(png), cairo_image_surface_get_height(png));
    if (surface) {
        cairo_t* cr = cairo_create(surface->native());
        cairo_set_source_surface(cr, png, 0.0, 0.0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        const bool painted = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        if (!painted)
            surface.reset();
    }
    cairo_surface_destroy(png);
    return surface;
}

Surface::~Surface() {
    cairo_surface_destroy(surface_);
}

int Surface::width() const noexcept {
    return cairo_image_surface_get_width(surface_);
}
int Surface::height() const noexcept {
    return cairo_image_surface_get_height(surface_);
}
int Surface::stride() const noexcept {
    return cairo_image_surface_get_stride(surface_);
}

const std::uint8_t* Surface::data() const noexcept {
    cairo_surface_flush(surface_);
    return cairo_image_surface_get_data(surface_);
}

Argb Surface::pixel(int x, int y) const noexcept {
    if (x < 0 || y < 0 || x >= width() || y >= height())
        return 0;
    const std::uint8_t* row = data() + static_cast<std::ptrdiff_t>(y) * stride();
    std::uint32_t p;
    std::memcpy(&p, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
    const std::uint32_t a = p >> 24;
    if (a == 0)
        return 0;
    auto straight = [a](std::uint32_t c) {
        return std::min<std::uint32_t>(255u, (c * 255u + a / 2u) / a);
    };
    return (a << 24) | (straight((p >> 16) & 0xFF) << 16) | (straight((p >> 8) & 0xFF) << 8) |
           straight(p & 0xFF);
}

void Surface::copyFrom(const Surface& other) noexcept {
    const RectI whole{0, 0, width(), height()};
    copyRectsFrom(other, &whole, 1);
}

void Surface::copyRectsFrom(const Surface& other, const RectI* rects, int count) noexcept {
    if (&other == this || other.width() != width() || other.height() != height())
        return;
    cairo_surface_flush(other.surface_);
    cairo_surface_flush(surface_);
    const std::uint8_t* src = cairo_image_surface_get_data(other.surface_);
    std::uint8_t* dst = cairo_image_surface_get_data(surface_);
    if (src == nullptr || dst == nullptr)
        return;
    for (int i = 0; i < count; ++i) {
        const int x0 = std::max(rects[i].x, 0);
        const int y0 = std::max(rects[i].y, 0);
        const int x1 = std::min(rects[i].x + rects[i].w, width());
        const int y1 = std::min(rects[i].y + rects[i].h, height());
        if (x1 <= x0 || y1 <= y0)
            continue;
        const auto bytes = static_cast<std::size_t>(x1 - x0) * 4;
        for (int y = y0; y < y1; ++y)
            std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * stride() + x0 * 4,
                        src + static_cast<std::ptrdiff_t>(y) * other.stride() + x0 * 4, bytes);
    }
    cairo_surface_mark_dirty(surface_);
}

bool Surface::writePng(const char* path) const {
    return path != nullptr && cairo_surface_write_to_png(surface_, path) == CAIRO_STATUS_SUCCESS;
}

// Canvas

Canvas::Canvas(Surface& target, double scale) : cr_(cairo_create(target.native())) {
    if (scale != 1.0 && scale > 0.0)
        cairo_scale(cr_, scale, scale);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GOOD);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    // Unhinted metrics keep text placement the same at every size and position.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);
}

void Canvas::clipTo(const RectF* rects, int count) {
    cairo_new_path(cr_);
    for (int i = 0; i < count; ++i)
        cairo_rectangle(cr_, rects[i].x, rects[i].y, rects[i].w, rects[i].h);
    cairo_clip(cr_);
}

Canvas::~Canvas() {
    cairo_destroy(cr_);
}

bool Canvas::ok() const noexcept {
    return cairo_status(cr_) == CAIRO_STATUS_SUCCESS &&
           cairo_surface_status(cairo_get_target(cr_)) == CAIRO_STATUS_SUCCESS;
}

void Canvas::clear(Argb colour) {
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    setColour(cr_, colour);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void Canvas::beginPath() {
    cairo_new_path(cr_);
}

void Canvas::addArc(RectF box, double startDeg, double sweepDeg) {
    appendArc(cr_, box, startDeg, sweepDeg);
}

void Canvas::addRectangle(RectF rect) {
    if (!usableBox(rect))
        return;
    cairo_rectangle(cr_, rect.x, rect.y, rect.w, rect.h);
    cairo_new_sub_path(cr_);
}

void Canvas::addEllipse(RectF box) {
    appendEllipse(cr_, box);
}

void Canvas::closeFigure() {
    cairo_close_path(cr_);
    cairo_new_sub_path(cr_);
}

void Canvas::fillPath(const Brush& brush) {
    setBrush(cr_, brush);
    cairo_fill_preserve(cr_);
}

void Canvas::strokePath(const Pen& pen) {
    setPen(cr_, pen);
    cairo_stroke_preserve(cr_);
}

void Canvas::fillRect(RectF rect, const Brush& brush) {
    if (!usableBox(rect))
        return;
    PathAside aside(cr_);
    cairo_rectangle(cr_, rect.x, rect.y, rect.w, rect.h);
    setBrush(cr_, brush);
    cairo_fill(cr_);
}

void Canvas::fillEllipse(RectF box, const Brush& brush) {
    if (!usableBox(box))
        return;
    PathAside aside(cr_);
    appendEllipse(cr_, box);
    setBrush(cr_, brush);
    cairo_fill(cr_);
}

void Canvas::strokeEllipse(RectF box, const Pen& pen) {
    if (!usableBox(box))
        return;
    PathAside aside(cr_);
    appendEllipse(cr_, box);
    setPen(cr_, pen);
    cairo_stroke(cr_);
}

void Canvas::strokeArc(RectF box, double startDeg, double sweepDeg, const Pen& pen) {
    if (!usableBox(box))
        return;
    PathAside aside(cr_);
    appendArc(cr_, box, startDeg, sweepDeg);
    setPen(cr_, pen);
    cairo_stroke(cr_);
}

void Canvas::line(PointF from, PointF to, const Pen& pen) {
    const PointF points[2] = {from, to};
    polyline(points, 2, pen);
}

void Canvas::polyline(const PointF* points, int count, const Pen& pen) {
    if (points == nullptr || count < 2)
        return;
    for (int i = 0; i < count; ++i) {
        if (!finite(points[i]))
            return;
    }
    PathAside aside(cr_);
    cairo_move_to(cr_, points[0].x, points[0].y);
    for (int i = 1; i < count; ++i) cairo_line_to(cr_, points[i].x, points[i].y);
    setPen(cr_, pen);
    cairo_stroke(cr_);
}

double Canvas::textWidth(std::string_view utf8, const Font& font) {
    if (utf8.empty() || !finite(font.sizePx) || font.sizePx <= 0.0)
        return 0.0;
    const std::string valid = [&] {
        std::string buffer(utf8.size() * 2 + 1, '\0');
        toValidUtf8(utf8, buffer.data());
        buffer.resize(std::strlen(buffer.c_str()));
        return buffer;
    }();
    PathAside aside(cr_);
    cairo_select_font_face(cr_, familyName(cr_, font.family), CAIRO_FONT_SLANT_NORMAL,
                           font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, font.sizePx);
    cairo_text_extents_t te;
    cairo_text_extents(cr_, valid.c_str(), &te);
    return te.x_advance;
}

void Canvas::text(std::string_view utf8, const Font& font, RectF layout, TextPlacement placement,
                  const Brush& brush) {
    if (utf8.empty() || !finite(layout.x) || !finite(layout.y) || !finite(layout.w) ||
        !finite(layout.h) || !finite(font.sizePx) || font.sizePx <= 0.0)
        return;
    char small[512];
    char* buffer = small;
    if (utf8.size() * 2 + 1 > sizeof small) {
        buffer = static_cast<char*>(std::malloc(utf8.size() * 2 + 1));
        if (buffer == nullptr)
            return;
    }
    toValidUtf8(utf8, buffer);

    PathAside aside(cr_);
    cairo_select_font_face(cr_, familyName(cr_, font.family), CAIRO_FONT_SLANT_NORMAL,
                           font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, font.sizePx);
    cairo_font_extents_t fe;
    cairo_font_extents(cr_, &fe);
    cairo_text_extents_t te;
    cairo_text_extents(cr_, buffer, &te);

    // The line box (ascent + descent) is what gets centred, so that labels of different
    // letters share a baseline; horizontally the advance width.
    const double lineHeight = fe.ascent + fe.descent;
    double left = layout.x;
    double top = layout.y + layout.h / 2.0 - lineHeight / 2.0;
    switch (placement) {
        case TextPlacement::Centred:
            left = layout.x + layout.w / 2.0 - te.x_advance / 2.0;
            break;
        case TextPlacement::LeftCentred:
            break;
        case TextPlacement::TopLeft:
            top = layout.y;
            break;
    }
    cairo_move_to(cr_, left, top + fe.ascent);
    setBrush(cr_, brush);
    cairo_show_text(cr_, buffer);
    if (buffer != small)
        std::free(buffer);
}

void Canvas::drawImage(const Surface& image, double x, double y) {
    if (!finite(x) || !finite(y))
        return;
    cairo_set_source_surface(cr_, image.native(), x, y);
    cairo_paint(cr_);
    // Let go of the image now, not at the next source change.
    setColour(cr_, 0);
}

void Canvas::drawImageScaled(const Surface& image, RectF dest) {
    const int w = image.width();
    const int h = image.height();
    if (!usableBox(dest) || w <= 0 || h <= 0)
        return;
    PathAside aside(cr_);
    cairo_save(cr_);
    cairo_translate(cr_, dest.x, dest.y);
    cairo_scale(cr_, dest.w / w, dest.h / h);
    cairo_set_source_surface(cr_, image.native(), 0.0, 0.0);
    cairo_pattern_t* source = cairo_get_source(cr_);
    cairo_pattern_set_filter(source, CAIRO_FILTER_BEST);
    // Without padding the filter reads transparent pixels beyond the image's edge and
    // darkens the border; the rectangle keeps the padding inside dest.
    cairo_pattern_set_extend(source, CAIRO_EXTEND_PAD);
    cairo_rectangle(cr_, 0.0, 0.0, w, h);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

}  // namespace qv::platform
