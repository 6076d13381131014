// Faults that the fuzz targets in fuzz/ found, kept as plain cases once mended.
#include "graphics.hpp"
#include "pixel_access.hpp"

#include <gtest/gtest.h>

#include <cstdint>

using genv::canvas;

namespace {

std::uint32_t pixel(const canvas& c, int x, int y)
{
    genv::pixel_access px(c.sdl_surface());
    return px.at(x, y);
}

constexpr std::uint32_t grey = 0x808080;

// The left 4 x 4 of an 8 x 4 canvas: a chequer of colours and black holes.
std::uint32_t source(int x, int y)
{
    return (x + y) % 2 ? 0 : std::uint32_t(0x10 * x + 1) << 16 | std::uint32_t(0x10 * y + 1) << 8 | 7;
}

// Paints the chequer on the left and a grey field on the right.
void paint(canvas& c)
{
    c.move_point(4 - c.x(), 0 - c.y());
    c.set_color(0x80, 0x80, 0x80);
    c.draw_box(3, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            if (source(x, y)) {
                c.move_point(x - c.x(), y - c.y());
                c.set_color(0x10 * x + 1, 0x10 * y + 1, 7);
                c.draw_dot();
            }
}

// A copy of a colour-keyed canvas onto itself crashed inside SDL: locking the
// target decoded the run-length encoded source that the copy was reading.
TEST(FuzzRegressions, ColourKeyedCanvasCopiesOntoItselfSkippingBlack)
{
    const struct {
        const char* name;
        bool key_from_earlier_copy;
    } cases[] = {{"transparent now", false}, {"key left by an earlier copy", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        canvas c(8, 4);
        paint(c);
        c.set_transparent(true);
        if (k.key_from_earlier_copy) {
            canvas elsewhere(8, 4);
            elsewhere.blitfrom(c, -1, -1, -1, -1, 0, 0);
            c.set_transparent(false);
        }
        c.blitfrom(c, 0, 0, 4, 4, 4, 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(pixel(c, x, y), source(x, y)) << "source " << x << "," << y;
                EXPECT_EQ(pixel(c, x + 4, y), source(x, y) ? source(x, y) : grey) << "target " << x + 4 << "," << y;
            }
        // Drawing goes on afterwards on the same, still keyed, surface.
        c.move_point(7 - c.x(), 3 - c.y());
        c.set_color(1, 2, 3);
        c.draw_dot();
        EXPECT_EQ(pixel(c, 7, 3), 0x010203u);
    }
}

}  // namespace
