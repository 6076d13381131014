// Canvas: surfaces, the pen, colours, dots, lines, boxes and copies, checked pixel by pixel.
#include "graphics.hpp"
#include "surface_probe.hpp"

#include "scratch.hpp"
#include <gtest/gtest.h>

#include <SDL/SDL.h>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using genv::canvas;

// Checks canvases by drawing on small surfaces and comparing the result with expectations written
// out by hand. The usual path is to open a surface, place the pen, set a colour, run one
// operation, then compare the set of lit pixels, their values and where the pen ended. Tables of
// cases carry the edges: a refused move or box leaves the pen where it was, while a line is cut
// short at the border. Later tests cover copies, which must share neither pixels nor font with
// their source, then canvases without pixels, and last a long repeatable run of mixed operations.
static_assert(!std::is_copy_assignable_v<canvas>, "two canvases must never share a surface or a font");
static_assert(std::has_virtual_destructor_v<canvas>);

namespace {

const char* const font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The pen starts at the centre, so the move is the target minus the current position: on 10 x 10
// with target (2, 2) it is (-3, -3). The result of the move is not checked, so the target must lie
// on the surface; otherwise the pen would stay at the centre.
canvas at(int w, int h, point pen)
{
    canvas c(w, h);
    c.move_point(pen.first - c.x(), pen.second - c.y());
    return c;
}

// The font fields are the canvas's own business; a copy's are only observable from inside.
struct font_view : canvas {
    using canvas::canvas;
    bool aa() const { return antialias; }
    int size() const { return font_size; }
    const std::string& file() const { return font_file; }
    TTF_Font* ttf() const { return font; }
};

TEST(Canvas, SizedConstructionGivesBlack32BitSurfaceWithPenAtCentre)
{
    // The centre is half of each side, rounded down: 7 x 4 gives (3, 2), and 1 x 1 gives (0, 0).
    const struct {
        int w, h;
        point pen;
    } cases[] = {{5, 5, {2, 2}}, {1, 1, {0, 0}}, {500, 500, {250, 250}}, {7, 4, {3, 2}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
        canvas c(k.w, k.h);
        ASSERT_NE(c.sdl_surface(), nullptr);
        EXPECT_EQ(c.width(), k.w);
        EXPECT_EQ(c.height(), k.h);
        const SDL_PixelFormat* f = c.sdl_surface()->format;
        EXPECT_EQ(f->BitsPerPixel, 32);
        // These masks put red, green and blue in that order from the high byte down, which the
        // literals in the later tests rely on.
        EXPECT_EQ(f->Rmask, 0xFF0000u);
        EXPECT_EQ(f->Gmask, 0x00FF00u);
        EXPECT_EQ(f->Bmask, 0x0000FFu);
        EXPECT_EQ(point(c.x(), c.y()), k.pen);
        EXPECT_TRUE(lit(c).empty());
    }
}

TEST(Canvas, OpenReplacesSurfaceAndKeepsColour)
{
    canvas c;
    EXPECT_EQ(c.sdl_surface(), nullptr);
    EXPECT_EQ(c.width(), 0);
    EXPECT_EQ(c.height(), 0);

    ASSERT_TRUE(c.open(5, 5));
    EXPECT_EQ(point(c.x(), c.y()), point(2, 2));
    c.set_color(1, 2, 3);
    // Lights pixels on the first surface, so that finding the second one blank proves something.
    c.draw_box(2, 2);
    ASSERT_FALSE(lit(c).empty());

    ASSERT_TRUE(c.open(9, 3));
    EXPECT_EQ(c.width(), 9);
    EXPECT_EQ(c.height(), 3);
    EXPECT_EQ(point(c.x(), c.y()), point(4, 1));
    EXPECT_TRUE(lit(c).empty()) << "a reopened canvas starts blank";
    // No colour is set after the second open, so this dot can only be drawn in the colour chosen
    // before it.
    c.draw_dot();
    EXPECT_EQ(pixel(c, 4, 1), 0x010203u);
}

TEST(Canvas, SetColorKeepsLowEightBitsOfEachComponent)
{
    // Each component is reduced modulo 256, not clamped: 256 becomes 0, -1 becomes 0xFF, and 300
    // becomes 44, which is 0x2C.
    const struct {
        int r, g, b;
        std::uint32_t want;
    } cases[] = {
        {256, -1, 300, 0x00FF2C}, {255, 255, 255, 0xFFFFFF}, {0, 0, 0, 0},
        {0x12, 0x34, 0x56, 0x123456}, {-256, 512, -255, 0x000001}, {INT_MIN, INT_MAX, -1, 0x00FFFF},
    };
    // All cases draw on the same single pixel, so black must really overwrite the white left by
    // the case before it.
    canvas c(1, 1);
    for (const auto& k : cases) {
        c.set_color(k.r, k.g, k.b);
        c.draw_dot();
        EXPECT_EQ(pixel(c, 0, 0), k.want) << k.r << "," << k.g << "," << k.b;
    }
}

TEST(Canvas, DrawingStartsWhite)
{
    canvas c(3, 3);
    c.draw_dot();
    EXPECT_EQ(pixel(c, 1, 1), 0xFFFFFFu);
}

TEST(Canvas, MovePointRefusesTargetsOutside)
{
    // From (5, 5) on a 10 x 10 surface the accepted offsets run from -5 to 4 on each axis. A move
    // is taken whole or not at all: one bad coordinate leaves both unchanged.
    const struct {
        int dx, dy;
        bool ok;
        point pen;
    } cases[] = {
        {4, 4, true, {9, 9}},        {5, 0, false, {5, 5}},       {0, 5, false, {5, 5}},
        {-5, -5, true, {0, 0}},      {0, 0, true, {5, 5}},        {-6, 0, false, {5, 5}},
        {0, -6, false, {5, 5}},      {-5, 4, true, {0, 9}},       {4, -5, true, {9, 0}},
        // Offsets that would wrap around into the surface if added in int.
        {INT_MAX, 0, false, {5, 5}}, {0, INT_MAX, false, {5, 5}}, {INT_MIN, INT_MIN, false, {5, 5}},
    };
    for (const auto& k : cases) {
        canvas c(10, 10);
        ASSERT_EQ(point(c.x(), c.y()), point(5, 5));
        EXPECT_EQ(c.move_point(k.dx, k.dy), k.ok) << k.dx << "," << k.dy;
        EXPECT_EQ(point(c.x(), c.y()), k.pen) << k.dx << "," << k.dy;
        EXPECT_TRUE(lit(c).empty()) << "moving draws nothing";
    }
}

TEST(Canvas, DrawDotSetsPenPixelOnly)
{
    canvas c(4, 3);
    // The centre of 4 x 3 is (2, 1), so this puts the pen on the top right corner, (3, 0).
    c.move_point(1, -1);
    c.set_color(9, 8, 7);
    c.draw_dot();
    EXPECT_EQ(lit(c), points({{3, 0}}));
    EXPECT_EQ(pixel(c, 3, 0), 0x090807u);
    EXPECT_EQ(point(c.x(), c.y()), point(3, 0));
}

struct line_case {
    const char* name;
    int w, h;
    point start;
    int dx, dy;
    // A list and not a set, because the order gives the pen's final place; it becomes a set only
    // when compared with the lit pixels.
    std::vector<point> want;  // the pen ends on the last one
};

TEST(Canvas, LineSetsExactPixelsAndPenFollows)
{
    // The longer axis advances one pixel a step, and the shorter one has moved step * minor /
    // major, truncated. For (5, 3), step 2 gives 6 / 5 = 1 and step 4 gives 12 / 5 = 2. Rounding
    // to nearest would give other pixels, such as (1, 1) at step 1.
    const line_case cases[] = {
        {"error term starts at 0", 20, 20, {0, 0}, 5, 3, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 3}}},
        {"minor step at the very end", 20, 20, {0, 0}, 10, 1,
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 1}}},
        {"from the pen", 20, 20, {5, 5}, 5, 3, {{5, 5}, {6, 5}, {7, 6}, {8, 6}, {9, 7}, {10, 8}}},
        {"stops at the right edge", 20, 20, {10, 10}, 30, 7,
         {{10, 10}, {11, 10}, {12, 10}, {13, 10}, {14, 10}, {15, 11}, {16, 11}, {17, 11}, {18, 11}, {19, 12}}},
        {"stops at the left edge", 10, 10, {2, 2}, -5, -1, {{2, 2}, {1, 2}, {0, 2}}},
        {"stops at the bottom edge", 10, 10, {5, 7}, 1, 6, {{5, 7}, {5, 8}, {5, 9}}},
        {"stops at the top edge", 10, 10, {5, 1}, 0, -4, {{5, 1}, {5, 0}}},
        // The diagonal step leaves the surface where a straight one would not: the line ends, it does not slide along the edge.
        {"stops before a diagonal step out", 10, 10, {0, 8}, 8, 4, {{0, 8}, {1, 8}, {2, 9}, {3, 9}}},
        {"diagonal up-right", 10, 10, {2, 6}, 4, -4, {{2, 6}, {3, 5}, {4, 4}, {5, 3}, {6, 2}}},
        {"diagonal down-left", 10, 10, {6, 2}, -4, 4, {{6, 2}, {5, 3}, {4, 4}, {3, 5}, {2, 6}}},
        {"zero offset sets the pen pixel", 10, 10, {3, 4}, 0, 0, {{3, 4}}},
        {"edge to edge", 10, 1, {0, 0}, 9, 0,
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}},
        {"huge offset stops at once", 10, 10, {9, 5}, INT_MAX, 0, {{9, 5}}},
        {"most negative offset", 10, 10, {5, 5}, INT_MIN, 0, {{5, 5}, {4, 5}, {3, 5}, {2, 5}, {1, 5}, {0, 5}}},
        {"most negative diagonal", 10, 10, {2, 2}, INT_MIN, INT_MIN, {{2, 2}, {1, 1}, {0, 0}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        canvas c = at(k.w, k.h, k.start);
        c.set_color(0x40, 0x80, 0xC0);
        c.draw_line(k.dx, k.dy);
        EXPECT_EQ(lit(c), points(k.want.begin(), k.want.end()));
        for (const point& p : k.want) EXPECT_EQ(pixel(c, p.first, p.second), 0x4080C0u);
        // For a line cut short this is the last pixel set, not the requested end.
        EXPECT_EQ(point(c.x(), c.y()), k.want.back());
    }
}

// One shallow and one steep line, mirrored into all eight octants.
TEST(Canvas, LineInEveryOctant)
{
    const std::vector<point> shallow = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 3}};  // offset (5, 3)
    const std::vector<point> steep = {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {3, 5}};    // offset (3, 5)
    // Two signs for each axis and two base lines make the eight octants.
    for (int sx : {1, -1})
        for (int sy : {1, -1})
            for (const auto* base : {&shallow, &steep}) {
                const point end = base->back();
                SCOPED_TRACE(testing::Message() << "offset " << sx * end.first << "," << sy * end.second);
                canvas c(21, 21);
                c.draw_line(sx * end.first, sy * end.second);
                points want;
                // The centre of 21 x 21 is (10, 10), so every mirrored line fits. Mirroring the
                // pixels exactly requires the short axis to truncate towards zero; rounding down
                // would shift the lines with negative offsets.
                for (const point& p : *base) want.insert({10 + sx * p.first, 10 + sy * p.second});
                EXPECT_EQ(lit(c), want);
                EXPECT_EQ(point(c.x(), c.y()), point(10 + sx * end.first, 10 + sy * end.second));
            }
}

TEST(Canvas, BoxFillsBetweenPenAndFarCornerOrNothing)
{
    // Both corners belong to the box, so offset 499 from 0 fills a side of 500. Unlike a line, a
    // box whose far corner is outside is not clipped: nothing is drawn and the pen stays.
    const struct {
        const char* name;
        int w, h;
        point start;
        int dx, dy;
        points want;  // empty: refused
        point pen;
    } cases[] = {
        {"zero offset fills the pen pixel", 10, 10, {3, 4}, 0, 0, {{3, 4}}, {3, 4}},
        {"up and left", 10, 10, {2, 2}, -2, -2, rect(0, 0, 2, 2), {0, 0}},
        {"down and right", 30, 30, {10, 20}, 4, 4, rect(10, 20, 14, 24), {14, 24}},
        {"down and left", 10, 10, {5, 2}, -3, 1, rect(2, 2, 5, 3), {2, 3}},
        {"one row", 10, 10, {1, 1}, 5, 0, rect(1, 1, 6, 1), {6, 1}},
        {"whole surface", 500, 500, {0, 0}, 499, 499, rect(0, 0, 499, 499), {499, 499}},
        {"far corner right of the edge", 500, 500, {0, 0}, 500, 0, {}, {0, 0}},
        {"far corner below the edge", 10, 10, {4, 4}, 0, 6, {}, {4, 4}},
        {"far corner left of the edge", 10, 10, {4, 4}, -5, 0, {}, {4, 4}},
        {"far corner above the edge", 10, 10, {4, 4}, 2, -5, {}, {4, 4}},
        {"far corner on the last pixel", 10, 10, {4, 4}, 5, 5, rect(4, 4, 9, 9), {9, 9}},
        {"huge offset", 10, 10, {4, 4}, INT_MAX, INT_MAX, {}, {4, 4}},
        {"most negative offset", 10, 10, {4, 4}, INT_MIN, 0, {}, {4, 4}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        canvas c = at(k.w, k.h, k.start);
        c.set_color(0, 0x20, 0);
        c.draw_box(k.dx, k.dy);
        EXPECT_EQ(lit(c), k.want);
        // Stops at the first wrong pixel, since the whole-surface case alone has 250000 of them.
        for (const point& p : k.want) ASSERT_EQ(pixel(c, p.first, p.second), 0x002000u);
        EXPECT_EQ(point(c.x(), c.y()), k.pen);
    }
}

TEST(Canvas, CallWithRelTurnsExtentIntoOffset)
{
    // Lines show both the offset (where the pen lands) and whether anything was called at all.
    const struct {
        // An extent counts pixels and an offset counts steps, so the size shrinks by one and the
        // sign is kept: 5 becomes 4, -5 becomes -4. Zero stays zero.
        int vx, vy;
        int dx, dy;
    } cases[] = {{5, 5, 4, 4}, {-5, 3, -4, 2}, {5, 0, 4, 0}, {0, -5, 0, -4}, {1, 1, 0, 0}, {-1, 2, 0, 1}};
    for (const auto& k : cases) {
        canvas c(21, 21);
        c.call_with_rel(&canvas::draw_line, k.vx, k.vy);
        EXPECT_EQ(point(c.x(), c.y()), point(10 + k.dx, 10 + k.dy)) << k.vx << "," << k.vy;
        EXPECT_FALSE(lit(c).empty());
    }
    canvas c(21, 21);
    // A line with offset (0, 0) would light the pen pixel, so a blank surface shows that the
    // function was not called. One zero extent alone, as in (5, 0), still calls it.
    c.call_with_rel(&canvas::draw_line, 0, 0);
    EXPECT_TRUE(lit(c).empty()) << "an empty extent calls nothing";
}

TEST(Canvas, CopyHasItsOwnPixels)
{
    canvas src(6, 4);
    src.set_color(1, 2, 3);
    src.draw_box(-2, -1);
    // Changed after drawing, so the copy's dot tells the current colour from the one already in
    // the pixels.
    src.set_color(7, 7, 7);
    src.set_transparent(true);

    canvas copy(src);
    ASSERT_NE(copy.sdl_surface(), nullptr);
    EXPECT_NE(copy.sdl_surface(), src.sdl_surface());
    EXPECT_EQ(copy.width(), 6);
    EXPECT_EQ(copy.height(), 4);
    EXPECT_EQ(pixels(copy), pixels(src));
    EXPECT_EQ(point(copy.x(), copy.y()), point(src.x(), src.y()));
    EXPECT_TRUE(copy.is_transparent());

    const auto before = pixels(src);
    copy.draw_dot();
    EXPECT_EQ(pixel(copy, copy.x(), copy.y()), 0x070707u) << "the colour is copied";
    EXPECT_EQ(pixels(src), before) << "drawing on the copy changed the source";

    // The box left the pen at (1, 1), so this reaches (5, 3), which is outside the box and still
    // black in both canvases.
    src.move_point(4, 2);
    src.draw_dot();
    EXPECT_EQ(pixel(copy, 5, 3), 0u) << "drawing on the source changed the copy";
}

TEST(Canvas, CopyOfColourKeyedSourceKeepsItsBlackPixels)
{
    // Copying from a transparent canvas leaves a colour key on its surface.
    canvas src(4, 4);
    src.set_color(0, 0, 9);
    src.draw_box(1, 1);
    src.set_transparent(true);
    canvas target(4, 4);
    // Called for what it does to the source's surface; the target itself is not examined.
    target.blitfrom(src, -1, -1, -1, -1, 0, 0);

    canvas copy(src);
    EXPECT_EQ(pixels(copy), pixels(src));
}

TEST(Canvas, CopyWithoutSurfaceHasNone)
{
    canvas empty;
    canvas copy(empty);
    EXPECT_EQ(copy.sdl_surface(), nullptr);
    EXPECT_EQ(copy.width(), 0);
    EXPECT_EQ(copy.height(), 0);
}

TEST(Canvas, CopyReopensFontWithAntialiasOn)
{
    // A negative size is replaced by 16, so -3 checks that the copy reopens with the size in use.
    for (int size : {20, -3}) {
        SCOPED_TRACE(size);
        font_view src(8, 8);
        // Loaded without antialiasing, so that finding it on in the copy shows that the copying
        // turned it on.
        ASSERT_TRUE(src.load_font(font_path, size, false));
        ASSERT_FALSE(src.aa());

        font_view copy(src);
        ASSERT_NE(copy.ttf(), nullptr);
        EXPECT_NE(copy.ttf(), src.ttf()) << "the copy must own a font of its own";
        EXPECT_EQ(copy.file(), font_path);
        EXPECT_EQ(copy.size(), size < 0 ? 16 : size);
        EXPECT_TRUE(copy.aa());
        EXPECT_FALSE(src.aa()) << "the source is not changed";
        EXPECT_EQ(copy.twidth("Wolf"), src.twidth("Wolf"));
    }
}

TEST(Canvas, CopyWhoseFontCannotBeReopenedHasNone)
{
    const scratch_folder scratch("genv_canvas_font");
    const auto tmp = scratch / "font.ttf";
    std::filesystem::copy_file(font_path, tmp, std::filesystem::copy_options::overwrite_existing);
    font_view src(8, 8);
    ASSERT_TRUE(src.load_font(tmp.string(), 12, false));
    // The source goes on using its open font, but the copy has to open the file by name and finds
    // none.
    std::filesystem::remove(tmp);

    font_view copy(src);
    EXPECT_EQ(copy.ttf(), nullptr);
    EXPECT_EQ(copy.file(), "");
    EXPECT_FALSE(copy.aa()) << "without a font the source's antialias is kept";
    EXPECT_NE(src.ttf(), nullptr);
}

// Drawing on a canvas that has no pixels must neither write nor move anything.
TEST(Canvas, OperationsWithoutPixelsDoNothing)
{
    const struct {
        const char* name;
        int w, h;  // negative: never opened
    } cases[] = {{"never opened", -1, -1}, {"no columns", 0, 10}, {"no rows", 10, 0}, {"nothing", 0, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        canvas c;
        // The guard matters: converted to unsigned, -1 would ask for an enormous surface.
        if (k.w >= 0) c.open(unsigned(k.w), unsigned(k.h));
        const point pen(c.x(), c.y());
        // Even a zero offset is refused here, although it succeeds on a surface with pixels,
        // because there is no pixel for the pen to stand on.
        EXPECT_FALSE(c.move_point(0, 0));
        EXPECT_FALSE(c.move_point(1, 1));
        c.draw_dot();
        c.draw_line(3, 2);
        c.draw_line(0, 0);
        c.draw_box(0, 0);
        c.draw_box(2, 2);
        c.call_with_rel(&canvas::draw_box, 3, 3);
        c << genv::move_to(0, 0) << genv::box(1, 1) << genv::refresh;
        EXPECT_EQ(point(c.x(), c.y()), pen);
        EXPECT_TRUE(k.w < 0 ? c.sdl_surface() == nullptr : c.width() == k.w && c.height() == k.h);
        canvas copy(c);
        EXPECT_EQ(copy.width(), c.width());
    }
    // The same through the sized constructor: the pen starts at (0, 5), half of each side, and
    // must stay there.
    canvas sized(0, 10);
    EXPECT_EQ(sized.width() * sized.height(), 0);
    sized.draw_line(1, 1);
    sized.draw_dot();
    EXPECT_EQ(point(sized.x(), sized.y()), point(0, 5));
}

// Random-ish operations, with offsets near and far beyond the edges: the pen never leaves the surface.
TEST(Canvas, PenStaysInsideWhateverIsDrawn)
{
    const point sizes[] = {{1, 1}, {1, 7}, {7, 1}, {13, 9}, {2, 40}};
    const int extremes[] = {INT_MIN, INT_MIN + 1, -1000, 1000, INT_MAX - 1, INT_MAX};
    // A fixed seed makes each run repeat the same operations, so a failure can be reproduced.
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The lowest bits of such a generator repeat after very few steps, so they are dropped.
        return state >> 8;
    };
    // About one offset in eight is extreme, the others run from -30 to 30. The 6 must match the
    // number of entries in extremes.
    auto offset = [&] { return next() % 8 == 0 ? extremes[next() % 6] : int(next() % 61) - 30; };

    for (const point& s : sizes) {
        canvas c(s.first, s.second);
        // The canvas lives through all the steps, so each operation starts where the last one left
        // the pen.
        for (int i = 0; i < 2000; ++i) {
            const int op = int(next() % 7), dx = offset(), dy = offset();
            switch (op) {
            case 0: c.move_point(dx, dy); break;
            case 1: c.draw_dot(); break;
            case 2: c.draw_line(dx, dy); break;
            case 3: c.draw_box(dx, dy); break;
            case 4: c.call_with_rel(&canvas::draw_line, dx, dy); break;
            case 5: c << genv::box(dx, dy); break;
            // A negative value wraps to a huge unsigned one here, -1 to 4294967295, and must not
            // carry the pen outside either.
            case 6: c << genv::move_to(unsigned(dx), unsigned(dy)); break;
            }
            ASSERT_TRUE(c.x() >= 0 && c.x() < c.width() && c.y() >= 0 && c.y() < c.height())
                << "op " << op << " (" << dx << "," << dy << ") on " << s.first << "x" << s.second
                << " left the pen at " << c.x() << "," << c.y();
        }
    }
}

}  // namespace
