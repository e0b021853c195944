// The drawing primitives of the console.
//
// Everything but the knob bodies is plain vector drawing, cheap enough to redo whenever
// its layer is rebuilt. The knob body (drop shadow, rim, bevelled cap, centre) is the one
// costly shape and the one that shows aliasing most, so it is rendered once per radius
// at four times its final size and reduced with a bicubic-class filter; the arcs, pointer
// and texts that change with the value are drawn over it live.
#include "editor/theme.h"

#include <cmath>
#include <numbers>

namespace qv::editor {
namespace {

// Replaces the alpha byte instead of scaling it, so the colour's own alpha is lost: 0xFF6EC4E8
// with 0x24 becomes 0x246EC4E8. Bits of alpha above the low eight are dropped.
constexpr Argb withAlpha(Argb colour, unsigned alpha) noexcept {
    return (colour & 0x00FFFFFFu) | (static_cast<Argb>(alpha & 0xFFu) << 24);
}

RectF circleBox(double cx, double cy, double radius) noexcept {
    return {cx - radius, cy - radius, 2.0 * radius, 2.0 * radius};
}

// Angles start at three o'clock and, because y runs downwards, grow clockwise: 90 points down, 270
// up. The knob's pointer relies on this matching the angles given to the canvas for arcs.
PointF alongAngle(double cx, double cy, double distance, double degrees) noexcept {
    const double a = degrees * (std::numbers::pi / 180.0);
    return {cx + distance * std::cos(a), cy + distance * std::sin(a)};
}

// Supersampling factor of the knob body: enough for the rim and the cap's bevel to come
// out smooth at 36..60 pixels after the reduction.
constexpr int kBodyOversample = 4;

}  // namespace

void roundedRect(Canvas& canvas, RectF rect, double radius, const Brush* fill, const Pen* pen) {
    // The corner diameter is capped by the shorter side, so a large radius yields a pill shape and
    // opposite arcs cannot overlap. With radius 8 on a 300 x 606 panel d is 16; on a box 10 high
    // it is 10.
    const double d = std::fmin(2.0 * radius, std::fmin(rect.w, rect.h));
    canvas.beginPath();
    // Nearly square corners take this branch, and so does a rectangle with a zero or negative
    // side, which would leave no room for the arcs.
    if (!(d > 0.5)) {
        canvas.addRectangle(rect);
    } else {
        const double right = rect.x + rect.w - d;
        const double bottom = rect.y + rect.h - d;
        // The arcs run clockwise from the left edge's top. No straight edge is added explicitly:
        // the path joins one arc to the next, and closeFigure supplies the left side, so the order
        // of the four matters.
        canvas.addArc({rect.x, rect.y, d, d}, 180.0, 90.0);
        canvas.addArc({right, rect.y, d, d}, 270.0, 90.0);
        canvas.addArc({right, bottom, d, d}, 0.0, 90.0);
        canvas.addArc({rect.x, bottom, d, d}, 90.0, 90.0);
        canvas.closeFigure();
    }
    if (fill != nullptr)
        canvas.fillPath(*fill);
    if (pen != nullptr)
        canvas.strokePath(*pen);
}

void textCentred(Canvas& canvas, const char* text, const Font& font, RectF rect, Argb colour) {
    if (text != nullptr && *text != '\0')
        canvas.text(text, font, rect, TextPlacement::Centred, Brush::solid(colour));
}

void textLeftCentred(Canvas& canvas, const char* text, const Font& font, double x, double y,
                     Argb colour) {
    // The zero-sized rectangle serves as an anchor point: x is the text's left edge and y its
    // vertical middle.
    if (text != nullptr && *text != '\0')
        canvas.text(text, font, {x, y, 0.0, 0.0}, TextPlacement::LeftCentred, Brush::solid(colour));
}

void textTopLeft(Canvas& canvas, const char* text, const Font& font, double x, double y,
                 const Brush& brush) {
    if (text != nullptr && *text != '\0')
        canvas.text(text, font, {x, y, 0.0, 0.0}, TextPlacement::TopLeft, brush);
}

// Greedy wrapping: words collect in line while the whole candidate, measured with its spaces,
// still fits. Runs of spaces shrink to one, and text beyond maxLines is dropped without any mark.
std::vector<std::string> wrapText(Canvas& canvas, std::string_view text, const Font& font,
                                  double width, std::size_t maxLines) {
    std::vector<std::string> lines;
    std::string line;
    auto flush = [&] {
        // An empty line is not stored, so consecutive newlines produce no blank lines. The size
        // test also covers the last flush, which may come when the list is already full.
        if (!line.empty() && lines.size() < maxLines)
            lines.push_back(line);
        line.clear();
    };
    auto fits = [&](const std::string& candidate) {
        return canvas.textWidth(candidate, font) <= width;
    };
    std::size_t i = 0;
    while (i < text.size() && lines.size() < maxLines) {
        if (text[i] == '\n') {
            flush();
            ++i;
            continue;
        }
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
        std::string word(text.substr(i, end - i));
        i = end;
        const std::string candidate = line.empty() ? word : line + " " + word;
        if (fits(candidate)) {
            line = candidate;
            continue;
        }
        if (!line.empty())
            flush();
        // A word too wide for a line of its own goes out in pieces; a piece never ends
        // inside a UTF-8 sequence.
        while (!fits(word) && word.size() > 1 && lines.size() < maxLines) {
            // Tries the longest proper prefix first and shortens it until it fits and the next
            // byte starts a character. cut stays at least 1, so each pass removes something from
            // word and the loop ends.
            std::size_t cut = word.size() - 1;
            while (cut > 1 && (!fits(word.substr(0, cut)) ||
                               (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80))
                --cut;
            while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80)
                ++cut;  // not even one character fits: the first one whole
            // Prefers to break just after a slash inside the piece, which suits paths. If
            // "ab/cdefg" could hold five characters, the slash at index 2 moves cut to 3 and "ab/"
            // goes out first. The piece only gets shorter, so it still fits.
            const std::size_t slash = word.rfind('/', cut - 1);
            if (slash != std::string::npos && slash > 0)
                cut = slash + 1;
            line = word.substr(0, cut);
            flush();
            word.erase(0, cut);
        }
        // The remainder stays open, so following words can join it on the same line.
        line = word;
    }
    flush();
    return lines;
}

void dialogButton(Canvas& canvas, RectF box, const char* label, bool primary, bool hovered) {
    const Argb fill =
        primary ? (hovered ? 0xff163e34 : 0xff102c24) : (hovered ? 0xff1c2430 : 0xff12171f);
    const Argb border =
        primary ? (hovered ? 0xff44dca0 : 0xff2db987) : (hovered ? 0xff44c6f8 : 0xff2a3444);
    const Brush b = Brush::solid(fill);
    const Pen p = Pen::of(border, 1.2);
    roundedRect(canvas, box, 5, &b, &p);
    textCentred(canvas, label, uiFont(10.5, true), box, 0xffecf0f5);
}

void panelFrame(Canvas& canvas, RectF rect, const char* title, Argb accent) {
    const Brush body =
        Brush::linear({rect.x, rect.y}, 0xF40C1018, {rect.x, rect.y + rect.h}, 0xF8080B11);
    const Pen border = Pen::of(kPanelBorder, 1.0);
    roundedRect(canvas, rect, 8.0, &body, &border);
    // An untitled panel gets neither the title nor the accent bar beside it.
    if (title == nullptr || *title == '\0')
        return;
    canvas.fillRect({rect.x + 11.0, rect.y + 10.0, 3.0, 13.0}, Brush::solid(accent));
    textTopLeft(canvas, title, uiFont(10.5, true), rect.x + 20.0, rect.y + 9.0,
                Brush::solid(kPanelTitle));
}

void screwHead(Canvas& canvas, double x, double y) {
    const RectF head = circleBox(x, y, 4.0);
    canvas.fillEllipse(head, Brush::solid(0xFF10151E));
    canvas.strokeEllipse(head, Pen::of(0xA038465A, 1.0));
    canvas.line({x - 2.2, y - 2.2}, {x + 2.2, y + 2.2}, Pen::of(0x914E5C70, 1.0));
}

void headerButton(Canvas& canvas, double x, double w, const char* text, bool active, bool hover,
                  bool done) {
    const RectF rect{x, 11.0, w, 26.0};
    const Argb fill =
        hover ? (active ? 0xFF1C3446 : 0xFF18202E) : (active ? 0xFF122434 : 0xFF0F1520);
    // Done outranks active, and active outranks hover, for the border; the fill ignores done, so a
    // finished action still shows its hover and active shades.
    const Argb border = done ? 0xFF4CD880 : active ? 0xFF66B2DA : hover ? 0xC8608CB0 : 0xA52A384C;
    const Brush body = Brush::solid(fill);
    const Pen outline = Pen::of(border, active ? 1.2 : 1.0);
    roundedRect(canvas, rect, 5.0, &body, &outline);
    const Argb ink = done ? 0xFF78F09E : active ? 0xFFE8C480 : 0xFFDCE8F6;
    textCentred(canvas, text, uiFont(9.5, true), rect, ink);
}

void pillButton(Canvas& canvas, RectF rect, const char* text, bool on, bool hover, bool gold) {
    // Once the button is on, hover changes nothing, and gold has an effect only then.
    const Brush body = Brush::solid(on ? 0xFF142636 : hover ? 0xFF161E2C : 0xFF0D121C);
    const Pen outline =
        on ? Pen::of(gold ? 0xFFE2BC78 : 0xFF6CC0E6, 1.25) : Pen::of(0x9B263448, 1.0);
    roundedRect(canvas, rect, 5.0, &body, &outline);
    const Argb ink = !on ? 0xFF98A8BE : gold ? 0xFFF0D49C : 0xFFECF4FC;
    textCentred(canvas, text, uiFont(8.5, true), rect, ink);
}

void statusDot(Canvas& canvas, double x, Argb colour, bool lit, bool hover) {
    // The halo goes down first so that the dot covers its middle. Both are centred at y 24: 15.5 +
    // 8.5 and 18.5 + 5.5.
    if (lit || hover)
        canvas.fillEllipse({x - 8.5, 15.5, 17.0, 17.0}, Brush::solid(withAlpha(colour, 0x41)));
    canvas.fillEllipse({x - 5.5, 18.5, 11.0, 11.0}, Brush::solid(colour));
}

// Returns null for a radius or scale that is not positive, and when a surface or any drawing
// fails, so callers never receive a half-drawn body.
std::unique_ptr<platform::Surface> renderKnobBody(int radius, double scale) {
    if (radius <= 0 || !(scale > 0.0))
        return nullptr;
    // Leaves 6 units around the knob for the rim and shadow. Radius 21 gives 54 units: a 216-pixel
    // working image, and at scale 1.25 a result of 68 pixels, rounded from 67.5.
    const int size = 2 * radius + 12;
    const int pixels = static_cast<int>(std::lround(size * scale));
    auto large = platform::Surface::create(kBodyOversample * size, kBodyOversample * size);
    auto image = platform::Surface::create(pixels, pixels);
    if (!large || !image)
        return nullptr;

    {
        // The inner block ends this canvas before the large image is read as the source of the
        // reduction.
        Canvas canvas(*large);
        canvas.clear();
        const double r = radius;
        const double c = 2.0 * size;  // the large image's centre
        const double q = kBodyOversample * r;
        const double e = c - q;

        // A soft shadow falling below the knob: translucent discs stacked with growing size
        // and offset, so the shade is densest just under the body and fades out below it.
        for (int n = 5; n >= 1; --n) {
            // Growing by 2.4 n while moving left by 1.2 n keeps each disc centred horizontally;
            // only the vertical offset pushes the shadow downwards.
            const double grow = 2.4 * n;
            canvas.fillEllipse({e - 1.2 * n, e + 3.64 * n, 8.0 * r + grow, 8.0 * r + grow},
                               Brush::solid(0x1C000000));
        }

        const RectF body{e, e, 2.0 * q, 2.0 * q};
        canvas.fillEllipse(body, Brush::solid(0xFF070A10));
        canvas.strokeEllipse(body, Pen::of(0xD7243042, 5.6));

        // The cap is lit from the top left; its rim catches the light on top only.
        const double d = 0.8 * q;
        const RectF cap = circleBox(c, c, d);
        canvas.fillEllipse(cap,
                           Brush::linear({c - d, c - d}, 0xFF222A36, {c + d, c + d}, 0xFF0B0E15));
        Pen capRim;
        capRim.brush = Brush::linear({c, c - d}, 0xAF8AAED2, {c, c + d}, 0x41243040);
        capRim.width = 5.4;
        canvas.strokeEllipse(cap, capRim);

        const double k = 0.61 * q;
        const RectF centre = circleBox(c, c, k);
        canvas.fillEllipse(centre, Brush::linear({c, c - k}, 0xFF161B24, {c, c + k}, 0xFF0A0D13));
        canvas.strokeEllipse(centre, Pen::of(0x73485C74, 3.6));
        if (!canvas.ok())
            return nullptr;
    }

    Canvas reduce(*image);
    reduce.clear();
    reduce.drawImageScaled(*large,
                           {0.0, 0.0, static_cast<double>(pixels), static_cast<double>(pixels)});
    if (!reduce.ok())
        return nullptr;
    return image;
}

// Keeps all three bodies at one scale: a new scale discards the old images before anything is
// rendered. A body that failed stays null and is tried again on the next call.
void KnobBodies::createMissing(double forScale) {
    if (forScale != scale) {
        release();
        scale = forScale;
    }
    if (!r24)
        r24 = renderKnobBody(24, scale);
    if (!r21)
        r21 = renderKnobBody(21, scale);
    if (!r18)
        r18 = renderKnobBody(18, scale);
}

void KnobBodies::release() noexcept {
    r24.reset();
    r21.reset();
    r18.reset();
}

void drawKnob(Canvas& canvas, const KnobBodies& bodies, const KnobLook& knob) {
    // Clamps to 0..1; written this way round, a NaN also ends up as 0.
    const double v = knob.value > 0.0 ? (knob.value < 1.0 ? knob.value : 1.0) : 0.0;
    const double cx = knob.cx;
    const double cy = knob.cy;
    const double r = knob.radius;

    const platform::Surface* body = r >= 23.0   ? bodies.r24.get()
                                    : r >= 20.0 ? bodies.r21.get()
                                                : bodies.r18.get();
    // Without a body image the arcs, pointer and texts are still drawn, so the knob remains
    // readable.
    if (body != nullptr) {
        // Derived from the real pixel width, not from the radius, because rendering rounds: 68
        // pixels at scale 1.25 span 54.4 units, which keeps image and surface pixels one to one.
        const double size = body->width() / bodies.scale;
        if (bodies.scale == 1.0)
            canvas.drawImage(*body, cx - size / 2.0, cy - size / 2.0);
        else  // an image made at the canvas's scale: one image pixel per surface pixel
            canvas.drawImageScaled(*body, {cx - size / 2.0, cy - size / 2.0, size, size});
    }

    const Argb base = knob.gold ? 0xFFE2BC7A : 0xFF6EC4E8;
    const Argb bright = knob.gold ? 0xFFF6DAA2 : 0xFFA2E0F8;

    const RectF arcBox = circleBox(cx, cy, r - 1.5);
    // The full track runs clockwise from lower left over the top to lower right, leaving a 90
    // degree gap at the bottom.
    canvas.strokeArc(arcBox, 135.0, 270.0, Pen::of(0xFF1E2838, 2.5, true));

    // Bipolar knobs grow their arc from the top, so the centre value shows no arc at all.
    const double start = knob.bipolar ? 270.0 : 135.0;
    // A bipolar value below the middle sweeps backwards: 0.25 gives -67.5 degrees from the top,
    // while a unipolar 0.25 gives 67.5 from the lower left.
    const double sweep = knob.bipolar ? (v - 0.5) * 270.0 : v * 270.0;
    if (std::fabs(sweep) > 1.0) {
        // The wide translucent glow must precede the narrow arc, or it would tint it.
        canvas.strokeArc(arcBox, start, sweep,
                         Pen::of(withAlpha(base, knob.dragging ? 0x48 : 0x24), 5.0, true));
        canvas.strokeArc(arcBox, start, sweep,
                         Pen::of(knob.hover || knob.dragging ? bright : base, 2.55, true));
    }

    if (knob.focused)
        canvas.strokeEllipse(circleBox(cx, cy, r + 3.5), Pen::of(0x9B88D6F6, 1.25));

    // Uses the unipolar mapping for both kinds of knob, so the pointer meets the end of either
    // arc: at 0.5 it stands at 270, straight up.
    const double angle = v * 270.0 + 135.0;
    const PointF inner = alongAngle(cx, cy, 0.24 * r, angle);
    const PointF tip = alongAngle(cx, cy, 0.64 * r, angle);
    canvas.line(inner, tip, Pen::of(0xFFEAF2FC, 2.05, true));
    canvas.fillEllipse(circleBox(tip.x, tip.y, 1.4), Brush::solid(bright));

    textCentred(canvas, knob.label, uiFont(9.0, true), {cx, cy - r - 11.0, 0.0, 0.0},
                knob.hover ? bright : 0xFF8494AC);
    textCentred(canvas, knob.valueText, uiFont(9.5, false), {cx, cy + r + 12.0, 0.0, 0.0},
                knob.hover || knob.dragging ? bright : 0xFFE0EAF6);
}

}  // namespace qv::editor
