// The drawing primitives measured on their pixels: knob body images, when a knob draws its
// value arc, and when a rounded rectangle keeps square corners.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "editor/theme.h"

namespace qv::editor {
namespace {

// Draws knobs and rounded rectangles onto small off-screen surfaces and reads single pixels back,
// judging coverage by alpha and colour by the three lower bytes. The knob body tests look at the
// prepared images and how they are cached and placed. The arc tests draw with an empty set of
// bodies and sample one point on the arc circle, so the pixel shows either the track or the value
// arc. The rectangle tests compare corner and end pixels with the middle, where rounding would
// show first.
unsigned alphaOf(Argb c) {
    return c >> 24;
}
// Returned as int so that callers can subtract two channels and get a negative difference;
// unsigned values would wrap around.
int channel(Argb c, int shift) {
    return static_cast<int>((c >> shift) & 0xFF);
}

// Same straight colour within a rounding tolerance, whatever the coverage.
bool sameColour(Argb a, Argb b, int tolerance) {
    // Alpha is left out on purpose, and one channel beyond the tolerance is enough to fail.
    for (int shift : {0, 8, 16})
        if (std::abs(channel(a, shift) - channel(b, shift)) > tolerance)
            return false;
    return true;
}

TEST(KnobBody, SizeShapeAndTransparentCorners) {
    for (int radius : {24, 21, 18}) {
        SCOPED_TRACE(radius);
        const auto image = renderKnobBody(radius);
        ASSERT_NE(image, nullptr);
        // The image leaves a 6 px margin around the knob: radius 21 gives 54 px, centre 27, so the
        // knob's top edge lies at row 6 and the rim probe at 27 - 21 + 2 = row 8.
        const int size = 2 * radius + 12;
        EXPECT_EQ(image->width(), size);
        EXPECT_EQ(image->height(), size);
        const int c = size / 2;
        EXPECT_GE(alphaOf(image->pixel(c, c)), 0xF0u);
        EXPECT_GE(alphaOf(image->pixel(c, c - radius + 2)), 0xF0u);  // inside the rim
        for (const auto& [x, y] :
             {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}})
            EXPECT_EQ(alphaOf(image->pixel(x, y)), 0u) << x << ", " << y;
    }
}

// Comparing the raw pointer before and after the second createMissing shows that an existing image
// is kept, not rendered again. The pointer does not own the image and must not be used after
// release.
TEST(KnobBody, CreatedOnceAndReleased) {
    KnobBodies bodies;
    EXPECT_FALSE(bodies.complete());
    bodies.createMissing();
    ASSERT_TRUE(bodies.complete());
    const platform::Surface* kept = bodies.r21.get();
    bodies.createMissing();
    EXPECT_EQ(bodies.r21.get(), kept);
    bodies.release();
    EXPECT_FALSE(bodies.r24 || bodies.r21 || bodies.r18);
}

// A 54 px image centred on 60 covers columns 33 to 86, so column 32 is the first one that must
// stay untouched; an offset of one pixel to the left would colour it.
TEST(KnobBody, DrawnCentredOnTheKnob) {
    KnobBodies bodies;
    bodies.createMissing();
    ASSERT_TRUE(bodies.complete());
    auto surface = platform::Surface::create(120, 120);
    ASSERT_NE(surface, nullptr);
    Canvas canvas(*surface);
    KnobLook knob;
    knob.cx = 60;
    knob.cy = 60;
    knob.radius = 21;
    drawKnob(canvas, bodies, knob);
    EXPECT_EQ(alphaOf(surface->pixel(60, 60)), 0xFFu);
    EXPECT_EQ(alphaOf(surface->pixel(60 - 27 - 1, 60)), 0u);  // left of the 54 px image
}

// The knob without its body, so that the arc circle shows only the track and value arcs.
class KnobArc : public ::testing::Test {
protected:
    static constexpr double kCx = 60.0;
    static constexpr double kCy = 60.0;
    static constexpr double kRadius = 21.0;
    static constexpr Argb kTrack = 0xFF1E2838;

    // Angles grow clockwise from the right because y points down, so 270 is the top. The sample
    // circle has radius 21 - 1.5 = 19.5, which puts the top sample at y = 40.5, row 40. Each call
    // draws on a new surface, so samples cannot affect each other. A fatal assertion is not
    // possible in a function that returns a value, hence the explicit return on null.
    Argb onArc(const KnobLook& look, double degrees) {
        auto surface = platform::Surface::create(120, 120);
        EXPECT_NE(surface, nullptr);
        if (!surface)
            return 0;
        Canvas canvas(*surface);
        drawKnob(canvas, KnobBodies{}, look);
        const double a = degrees * std::numbers::pi / 180.0;
        const double r = kRadius - 1.5;
        return surface->pixel(static_cast<int>(std::floor(kCx + r * std::cos(a))),
                              static_cast<int>(std::floor(kCy + r * std::sin(a))));
    }

    static KnobLook knobAt(double value, bool bipolar) {
        KnobLook look;
        look.cx = kCx;
        look.cy = kCy;
        look.radius = kRadius;
        look.value = value;
        look.bipolar = bipolar;
        return look;
    }
};

// The sampled angles sit at and just beside the arc's origin, 270 for bipolar and 135 for
// unipolar, where a stray arc would show. The alpha check makes sure that the colour compared
// comes from a painted pixel.
TEST_F(KnobArc, NoValueArcAtRest) {
    const struct {
        double value;
        bool bipolar;
        double degrees[4];
    } cases[] = {
        {0.5, true, {270, 262, 278, 300}},
        {0.5 + 0.9 / 270, true, {270, 271, 269, 300}},  // sweep not above 1 degree
        {0.0, false, {135, 140, 150, 200}},
        {-0.3, false, {135, 140, 150, 200}},  // clamped to 0
    };
    for (const auto& c : cases) {
        for (double degrees : c.degrees) {
            const Argb p = onArc(knobAt(c.value, c.bipolar), degrees);
            EXPECT_GE(alphaOf(p), 0x80u) << c.value << " at " << degrees;
            EXPECT_TRUE(sameColour(p, kTrack, 8))
                << std::hex << p << " for " << c.value << " at " << std::dec << degrees;
        }
    }
}

// A value v lies at 135 + 270 * v degrees. Bipolar 0.75 therefore spans 270 to 337.5 and contains
// 300, while bipolar 0.25 spans 202.5 to 270 and contains 240. The unipolar 0.25 at the end stops
// at 202.5, well short of 300.
TEST_F(KnobArc, ValueArcWhereTheValueLies) {
    const struct {
        double value;
        bool bipolar;
        double degrees;
    } cases[] = {
        {0.75, true, 300},  {0.25, true, 240}, {0.5 + 1.5 / 270, true, 270},
        {0.75, false, 200}, {1.0, false, 400},
    };
    for (const auto& c : cases) {
        const Argb p = onArc(knobAt(c.value, c.bipolar), c.degrees);
        // The lowest byte tells the arcs apart: the track has 0x38 there, far below the 0xA0
        // demanded of a value arc.
        EXPECT_GT(channel(p, 0), 0xA0) << std::hex << p << " for " << c.value;
        EXPECT_FALSE(sameColour(p, kTrack, 40)) << c.value;
    }
    // The unipolar arc does not reach beyond its value.
    EXPECT_TRUE(sameColour(onArc(knobAt(0.25, false), 300), kTrack, 8));
}

TEST(RoundedRect, SquareCornersWhenTheRadiusVanishes) {
    const struct {
        RectF rect;
        double radius;
        bool squareCorner;
    } cases[] = {
        {{10, 10, 20, 20}, 0.0, true},
        {{10, 10, 20, 20}, 0.2, true},
        {{10, 10, 20, 20}, -3.0, true},
        {{10, 10, 20, 20}, 6.0, false},
    };
    for (const auto& c : cases) {
        auto surface = platform::Surface::create(40, 40);
        ASSERT_NE(surface, nullptr);
        Canvas canvas(*surface);
        const Brush white = Brush::solid(0xFFFFFFFF);
        roundedRect(canvas, c.rect, c.radius, &white, nullptr);
        // With radius 6 even the inner corner of this pixel, at (11, 11), is about 7.07 px from
        // the arc's centre at (16, 16), so no coverage may reach it.
        const unsigned corner = alphaOf(surface->pixel(10, 10));
        EXPECT_EQ(alphaOf(surface->pixel(20, 20)), 0xFFu) << c.radius;
        if (c.squareCorner)
            EXPECT_EQ(corner, 0xFFu) << c.radius;
        else
            EXPECT_EQ(corner, 0u) << c.radius;
    }
}

// The requested radius of 5 is far larger than half of 0.4, and rounding the ends with it would
// taper them. Full-length coverage of 0.4 gives an alpha near 102, above the 0x40 floor.
TEST(RoundedRect, ThinShapesAreUniformStrips) {
    // A strip 0.4 px wide (or high) covers its end pixel as much as its middle one.
    const struct {
        RectF rect;
        int endX, endY, midX, midY;
    } cases[] = {
        {{10, 10, 0.4, 20}, 10, 10, 10, 20},
        {{10, 10, 20, 0.4}, 29, 10, 20, 10},
    };
    for (const auto& c : cases) {
        auto surface = platform::Surface::create(40, 40);
        ASSERT_NE(surface, nullptr);
        Canvas canvas(*surface);
        const Brush white = Brush::solid(0xFFFFFFFF);
        roundedRect(canvas, c.rect, 5.0, &white, nullptr);
        const unsigned middle = alphaOf(surface->pixel(c.midX, c.midY));
        const unsigned end = alphaOf(surface->pixel(c.endX, c.endY));
        EXPECT_GT(middle, 0x40u);
        // The casts matter: an unsigned difference would wrap when the end is the stronger pixel.
        // One step of alpha is allowed for rounding.
        EXPECT_LE(std::abs(static_cast<int>(middle) - static_cast<int>(end)), 1)
            << middle << " vs " << end;
    }
}

}  // namespace
}  // namespace qv::editor
