// Manipulators: chains of colour, absolute moves, inclusive boxes and refresh.
#include "graphics.hpp"
#include "surface_probe.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>

using namespace genv;

namespace {

TEST(Manipulators, ChainAppliesLeftToRightAndReturnsTheCanvas)
{
    // A new canvas has its pen at the centre, here (4, 4), so the chain moves to (1, 1) before it
    // draws.
    canvas c(8, 8);
    canvas& same = c << color(1, 0, 0) << move_to(1, 1) << box(3, 3) << color(0, 2, 0) << box(2, 2);
    EXPECT_EQ(&same, &c);
    // The second box starts on the first one's far corner and paints over it in the later colour.
    EXPECT_EQ(pixel(c, 1, 1), 0x010000u);
    EXPECT_EQ(pixel(c, 3, 3), 0x000200u);
    EXPECT_EQ(pixel(c, 4, 4), 0x000200u);
    EXPECT_EQ(pixel(c, 3, 1), 0x010000u);
    points want = rect(1, 1, 3, 3);
    // The two boxes share (3, 3), which counts once in the union: 9 + 4 - 1 = 12 points.
    want.merge(rect(3, 3, 4, 4));
    EXPECT_EQ(lit(c), want);
    EXPECT_EQ(point(c.x(), c.y()), point(4, 4));
}

TEST(Manipulators, OperatorAppliesAnyCallableOnce)
{
    canvas c(4, 4);
    int calls = 0;
    canvas* seen = nullptr;
    // A lambda that takes the canvas by reference is enough to be streamed. The counter would show
    // a second call, and the address a call on a copy.
    c << [&](canvas& out) {
        ++calls;
        seen = &out;
    };
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, &c);
}

TEST(Manipulators, ColorKeepsLowEightBits)
{
    canvas c(1, 1);
    // Each channel is cut to its low byte: 256 gives 0, -1 gives 255 and 300 gives 44, which is
    // 0x2C.
    c << color(256, -1, 300) << box(1, 1);
    EXPECT_EQ(pixel(c, 0, 0), 0x00FF2Cu);
    c << color(18, 52, 86) << box(1, 1);
    EXPECT_EQ(pixel(c, 0, 0), 0x123456u);
}

TEST(Manipulators, MoveToIsAbsoluteAndSilentlyRefusedOutside)
{
    const struct {
        unsigned x, y;
        point pen;
    } cases[] = {
        {0, 0, {0, 0}},       {499, 499, {499, 499}}, {17, 400, {17, 400}}, {500, 0, {250, 250}},
        {0, 500, {250, 250}}, {4294967295u, 3, {250, 250}},  // wraps to -1 as an int: still outside
        {0x80000000u, 3, {250, 250}}, {3, 0x80000005u, {250, 250}},  // INT_MIN minus the pen must not overflow
    };
    for (const auto& k : cases) {
        // A fresh canvas for each case puts the pen back at (250, 250), the position a refused
        // move must leave.
        canvas c(500, 500);
        c << move_to(k.x, k.y);
        EXPECT_EQ(point(c.x(), c.y()), k.pen) << k.x << "," << k.y;
    }
}

TEST(Manipulators, BoxAfterRefusedMoveIsDrawnAtOldPen)
{
    canvas c(500, 500);
    // The refused move does not end the chain: the box still runs, from (10, 10), where the last
    // accepted move left the pen.
    c << move_to(10, 10) << move_to(500, 0) << box(2, 2);
    EXPECT_EQ(lit(c), rect(10, 10, 11, 11));
    EXPECT_EQ(point(c.x(), c.y()), point(11, 11));
}

TEST(Manipulators, BoxFillsInclusiveExtentFromThePen)
{
    // The extent counts the pen's own pixel, so the far corner is one step short of pen plus
    // extent: 10 + 5 - 1 = 14, and 10 - 5 + 1 = 6. A single zero acts as a thickness of one, while
    // two zeros draw nothing. A far corner off the canvas refuses the whole box, with no clipping
    // and no pen movement: 496 + 5 - 1 = 500 is already outside.
    const struct {
        const char* name;
        point start;
        int w, h;
        points want;
        point pen;
    } cases[] = {
        {"right and down", {10, 20}, 5, 5, rect(10, 20, 14, 24), {14, 24}},
        {"left and up", {10, 10}, -5, -5, rect(6, 6, 10, 10), {6, 6}},
        {"right and up", {10, 10}, 3, -2, rect(10, 9, 12, 10), {12, 9}},
        {"pen pixel alone", {10, 10}, 1, 1, {{10, 10}}, {10, 10}},
        {"empty extent", {10, 10}, 0, 0, {}, {10, 10}},
        {"one row", {10, 10}, 5, 0, rect(10, 10, 14, 10), {14, 10}},
        {"one column", {10, 10}, 0, 5, rect(10, 10, 10, 14), {10, 14}},
        {"one column upwards", {10, 10}, 0, -3, rect(10, 8, 10, 10), {10, 8}},
        {"far corner one past the right edge", {496, 10}, 5, 5, {}, {496, 10}},
        {"far corner on the right edge", {495, 10}, 5, 5, rect(495, 10, 499, 14), {499, 14}},
        {"far corner one past the top edge", {10, 3}, 2, -5, {}, {10, 3}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        canvas c(500, 500);
        c << move_to(unsigned(k.start.first), unsigned(k.start.second)) << box(k.w, k.h);
        EXPECT_EQ(lit(c), k.want);
        EXPECT_EQ(point(c.x(), c.y()), k.pen);
    }
}

TEST(Manipulators, MoveIsRelativeAndSilentlyRefusedOutside)
{
    // All cases start from (10, 10) on a 100 x 100 canvas, so 89 reaches the last column, 99, and
    // 90 is refused. The two extreme offsets must be refused as well, though 10 + 2147483647 does
    // not fit in an int.
    const struct {
        int dx, dy;
        point pen;
    } cases[] = {
        {3, -4, {13, 6}}, {0, 0, {10, 10}}, {-10, -10, {0, 0}}, {89, 89, {99, 99}},
        {-11, 0, {10, 10}}, {0, 90, {10, 10}}, {2147483647, 0, {10, 10}}, {0, -2147483647 - 1, {10, 10}},
    };
    for (const auto& k : cases) {
        canvas c(100, 100);
        c << move_to(10, 10) << move(k.dx, k.dy) << dot;
        EXPECT_EQ(point(c.x(), c.y()), k.pen) << k.dx << "," << k.dy;
        EXPECT_EQ(lit(c), points{k.pen}) << k.dx << "," << k.dy;
    }
}

TEST(Manipulators, LineEndsOnPenPlusOffsetOrAtTheEdge)
{
    canvas c(10, 10);
    // Unlike a box extent, a line offset leaves out the starting pixel: 3 from x 1 ends at x 4 and
    // lights four pixels.
    c << move_to(1, 1) << line(3, 0);
    EXPECT_EQ(lit(c), rect(1, 1, 4, 1));
    EXPECT_EQ(point(c.x(), c.y()), point(4, 1));
    // The full offset would end on row 101. The line is cut at row 9 and the pen stops there,
    // where a box would have been refused.
    c << line(0, 100);
    EXPECT_EQ(point(c.x(), c.y()), point(4, 9));
    points want = rect(1, 1, 4, 1);
    want.merge(rect(4, 1, 4, 9));
    EXPECT_EQ(lit(c), want);
}

TEST(Manipulators, DotSetsThePenPixelInTheCurrentColour)
{
    canvas c(4, 4);
    c << move_to(2, 3) << color(1, 2, 3) << dot;
    EXPECT_EQ(lit(c), points({{2, 3}}));
    EXPECT_EQ(pixel(c, 2, 3), 0x010203u);
}

TEST(Manipulators, TextDrawsAsDrawText)
{
    canvas streamed(120, 40), called(120, 40);
    streamed << move_to(5, 20) << text("Kígyó: " + std::to_string(42));
    called << move_to(5, 20);
    called.draw_text("Kígyó: 42");
    // Two blank canvases would also compare equal, so this makes sure that something was drawn.
    EXPECT_FALSE(lit(streamed).empty());
    EXPECT_EQ(pixels(streamed), pixels(called));
    EXPECT_EQ(point(streamed.x(), streamed.y()), point(called.x(), called.y()));
}

// The disc as its definition says, pixel by pixel: every pixel whose centre is within r of the pen's.
points disc(const canvas& c, point centre, long long r)
{
    points out;
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) {
            // The arithmetic is in long long because the largest radius squared is just under
            // 2^62, far past an int.
            const long long dx = x - centre.first, dy = y - centre.second;
            if (dx * dx + dy * dy <= r * r) out.insert({x, y});
        }
    return out;
}

TEST(Manipulators, CircleFillsEveryPixelWithinTheRadiusCutAtTheEdges)
{
    const struct {
        const char* name;
        point centre;
        int r;
        std::size_t count;  // pixels on the canvas, counted by hand
    } cases[] = {
        {"radius 0: the pen pixel", {20, 20}, 0, 1},
        {"radius 1: a plus", {20, 20}, 1, 5},
        {"radius 2", {20, 20}, 2, 13},
        {"radius 5", {20, 20}, 5, 81},
        {"quarter in the top-left corner", {0, 0}, 3, 11},
        {"half at the bottom edge", {20, 39}, 2, 9},
        {"larger than the canvas", {7, 30}, 100, 40 * 40},
        {"the largest radius", {39, 0}, 2147483647, 40 * 40},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        canvas c(40, 40);
        c << move_to(unsigned(k.centre.first), unsigned(k.centre.second)) << circle(k.r);
        EXPECT_EQ(lit(c), disc(c, k.centre, k.r));
        // The hand count checks disc() itself as well as the drawing. For radius 3 in the corner
        // the rows hold 4 + 3 + 3 + 1 = 11 pixels.
        EXPECT_EQ(lit(c).size(), k.count);
        EXPECT_EQ(point(c.x(), c.y()), k.centre);
    }
}

TEST(Manipulators, CircleOfNegativeRadiusOrWithoutSurfaceDrawsNothing)
{
    canvas c(9, 9);
    // The second radius is INT_MIN, which has no positive counterpart in an int.
    c << circle(-1) << circle(-2147483647 - 1);
    EXPECT_TRUE(lit(c).empty());
    EXPECT_EQ(point(c.x(), c.y()), point(4, 4));
    canvas none;
    none << circle(3);
    EXPECT_EQ(none.sdl_surface(), nullptr);
}

TEST(Manipulators, CircleIsExactOnATallCanvas)
{
    // Rows far from the centre have narrow spans, where rounding would show first.
    canvas c(120, 2000);
    // The radius equals the distance from the pen up to row 0, so that row holds one pixel, (60,
    // 0).
    c << move_to(60, 1999) << color(9, 9, 9) << circle(1999);
    EXPECT_EQ(lit(c), disc(c, {60, 1999}, 1999));
}

struct counting_canvas : canvas {
    using canvas::canvas;
    int refreshes = 0;
    // Only counts, without calling the base version.
    void refresh() override { ++refreshes; }
};

TEST(Manipulators, RefreshReachesTheOverride)
{
    counting_canvas c(3, 3);
    canvas& base = c;
    // Streaming through the base reference means the count rises only if the manipulator makes a
    // virtual call.
    base << refresh << color(5, 5, 5) << refresh;
    EXPECT_EQ(c.refreshes, 2);
}

TEST(Manipulators, RefreshLeavesCanvasInMemoryAlone)
{
    canvas c(3, 3);
    c << box(2, 2) << refresh;
    EXPECT_EQ(lit(c), rect(1, 1, 2, 2));
    EXPECT_EQ(point(c.x(), c.y()), point(2, 2));
}

TEST(Manipulators, BlackFieldOnTheWindow)
{
    ASSERT_TRUE(gout.open(500, 500, false));
    // White goes on first so that the later black box has something to erase.
    gout << color(255, 255, 255) << move_to(0, 0) << box(500, 500);
    ASSERT_EQ(lit(gout).size(), 500u * 500u);

    // The white box left the pen at (499, 499), so it must return to (0, 0) before the black one
    // can cover the window.
    gout << color(0, 0, 0) << move_to(0, 0) << box(500, 500) << refresh;
    EXPECT_TRUE(lit(gout).empty());
    EXPECT_EQ(point(gout.x(), gout.y()), point(499, 499));
}

}  // namespace
