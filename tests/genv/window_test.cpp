// The screen window on SDL's dummy video driver: modes, the pen, drawing and the cursor calls.
#include "graphics.hpp"
#include "pixel_access.hpp"

#include <gtest/gtest.h>

#include <SDL/SDL.h>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

using namespace genv;

namespace {

using point = std::pair<int, int>;

std::uint32_t pixel(const canvas& c, int x, int y)
{
    pixel_access px(c.sdl_surface());
    return px.at(x, y);
}

point mouse()
{
    int x = -1, y = -1;
    SDL_GetMouseState(&x, &y);
    return {x, y};
}

// Must run first: it checks the window as static initialisation left it.
TEST(Window, BeforeOpenNothingIsDrawnAndNothingCrashes)
{
    ASSERT_EQ(gout.sdl_surface(), nullptr);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_TIMER), 0u) << "SDL starts before main";
    EXPECT_EQ(gout.width(), 0);
    EXPECT_EQ(point(gout.x(), gout.y()), point(0, 0));
    EXPECT_FALSE(gout.move_point(0, 0));
    gout.draw_dot();
    gout.draw_line(3, 3);
    gout << color(1, 2, 3) << move_to(0, 0) << box(5, 5) << refresh;
    gout.refresh();
    EXPECT_EQ(gout.sdl_surface(), nullptr);
    EXPECT_EQ(point(gout.x(), gout.y()), point(0, 0));
}

TEST(Window, InstanceIsTheOneWindow)
{
    groutput& a = groutput::instance();
    groutput& b = groutput::instance();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(&a, &gout);
}

TEST(Window, OpenSetsA32BitModeWithPenAtCentre)
{
    const struct {
        unsigned w, h;
        point pen;
    } cases[] = {{500, 500, {250, 250}}, {501, 301, {250, 150}},
                 // One side kept, the other changed: the window takes the new size all the same.
                 {501, 200, {250, 100}}, {300, 200, {150, 100}}, {1, 1, {0, 0}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
        ASSERT_TRUE(gout.open(k.w, k.h, false));
        SDL_Surface* s = gout.sdl_surface();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s, SDL_GetVideoSurface());
        EXPECT_EQ(s->w, int(k.w));
        EXPECT_EQ(s->h, int(k.h));
        EXPECT_EQ(s->format->BitsPerPixel, 32);
        EXPECT_EQ(s->format->Rmask, 0xFF0000u);
        EXPECT_EQ(s->format->Bmask, 0x0000FFu);
        EXPECT_EQ(s->flags & SDL_FULLSCREEN, 0u);
        EXPECT_EQ(point(gout.x(), gout.y()), k.pen);
    }
}

TEST(Window, FullScreenFlagReachesSdl)
{
    ASSERT_TRUE(gout.open(320, 200, true));
    EXPECT_NE(gout.sdl_surface()->flags & SDL_FULLSCREEN, 0u);
    ASSERT_TRUE(gout.open(320, 200, false));
    EXPECT_EQ(gout.sdl_surface()->flags & SDL_FULLSCREEN, 0u);
}

TEST(Window, RefusedModeLeavesNoSurfaceAndPenAtRequestedCentre)
{
    // 2^31 columns do not fit SDL's int width; 16,384 make a row longer than its
    // 16-bit pitch holds (classic SDL's dummy driver gave a pitch of 0); rows past
    // 32,767 lie beyond its 16-bit positions.
    const struct {
        unsigned w, h;
    } refused[] = {{0x80000000u, 10}, {16384, 10}, {20000, 10}, {10, 32769}};
    for (const auto& k : refused) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
        ASSERT_TRUE(gout.open(40, 30, false));
        EXPECT_FALSE(gout.open(k.w, k.h, false));
        EXPECT_EQ(gout.sdl_surface(), nullptr);
        EXPECT_EQ(gout.width(), 0);
        EXPECT_EQ(point(gout.x(), gout.y()), point(int(k.w / 2), int(k.h / 2)));
        // Without a surface everything is a no-op, as before the first open.
        gout.draw_dot();
        gout << box(3, 3) << refresh;
    }

    ASSERT_TRUE(gout.open(40, 30, false));
    EXPECT_EQ(point(gout.x(), gout.y()), point(20, 15));
}

TEST(Window, DrawingLandsOnTheDisplaySurface)
{
    ASSERT_TRUE(gout.open(500, 500, false));
    gout << color(0, 0, 0) << move_to(0, 0) << box(500, 500);
    gout << color(255, 0, 0) << move_to(10, 20) << box(5, 5);
    gout.move_point(10, 0);
    gout.set_color(0, 0, 255);
    gout.draw_line(4, 0);
    gout << refresh;

    EXPECT_EQ(pixel(gout, 10, 20), 0xFF0000u);
    EXPECT_EQ(pixel(gout, 14, 24), 0xFF0000u);
    EXPECT_EQ(pixel(gout, 15, 24), 0u);
    EXPECT_EQ(pixel(gout, 24, 24), 0x0000FFu);
    EXPECT_EQ(pixel(gout, 28, 24), 0x0000FFu);
    EXPECT_EQ(pixel(gout, 29, 24), 0u);
    EXPECT_EQ(point(gout.x(), gout.y()), point(28, 24));
    gout.refresh();
    EXPECT_EQ(pixel(gout, 10, 20), 0xFF0000u) << "refresh keeps the drawing";
}

// A helper written for any canvas, given the window: open on a canvas& must not
// swap the display surface for one in memory, which would never reach the screen.
void wipe(canvas& c, unsigned w, unsigned h)
{
    c.open(w, h);
}

TEST(Window, OpenThroughACanvasKeepsTheWindow)
{
    const struct {
        const char* name;
        bool fullscreen;
        unsigned w, h;
    } cases[] = {{"same size", false, 40, 30}, {"another size", false, 64, 48}, {"full screen", true, 40, 30}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(gout.open(40, 30, k.fullscreen));
        gout << color(255, 0, 0) << move_to(0, 0) << box(40, 30) << move_to(3, 4);
        canvas& c = gout;
        EXPECT_TRUE(c.open(k.w, k.h));
        SDL_Surface* s = gout.sdl_surface();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s, SDL_GetVideoSurface()) << "the window draws on a surface the screen never shows";
        EXPECT_EQ(point(s->w, s->h), point(int(k.w), int(k.h)));
        EXPECT_EQ(s->flags & SDL_FULLSCREEN, k.fullscreen ? Uint32(SDL_FULLSCREEN) : 0u);
        EXPECT_EQ(point(gout.x(), gout.y()), point(int(k.w / 2), int(k.h / 2)));
        EXPECT_EQ(pixel(gout, 0, 0), 0u) << "the window is blank afterwards";
        EXPECT_EQ(pixel(gout, int(k.w) - 1, int(k.h) - 1), 0u);
        gout << color(0, 255, 0) << move_to(1, 1) << box(2, 2) << refresh;
        EXPECT_EQ(pixel(gout, 2, 2), 0x00FF00u);
    }
    // A refused size leaves the window without a surface, as the window's own open does.
    canvas& c = gout;
    EXPECT_FALSE(c.open(20000, 10));
    EXPECT_EQ(gout.sdl_surface(), nullptr);
    wipe(gout, 50, 40);
    EXPECT_EQ(gout.sdl_surface(), SDL_GetVideoSurface());
    EXPECT_EQ(gout.width(), 50);
    // Any other canvas still gets a surface of its own.
    canvas m(4, 4);
    wipe(m, 6, 5);
    EXPECT_NE(m.sdl_surface(), SDL_GetVideoSurface());
    EXPECT_EQ(m.width(), 6);
}

// Mouse positions as SDL may report them while a button drags the pointer out of
// the window: the compatibility layer gives positions past the edges, and those
// left of or above the window wrapped round to 16 bits. Every record is inside.
TEST(Window, MousePositionsStayInsideTheWindow)
{
    ASSERT_TRUE(gout.open(200, 100, false));
    SDL_Event queued;
    while (SDL_PollEvent(&queued)) {}
    const struct {
        const char* name;
        Uint8 type;
        Uint16 x, y;
        point seen;
    } cases[] = {
        {"inside", SDL_MOUSEMOTION, 10, 20, {10, 20}},
        {"the far corner", SDL_MOUSEMOTION, 199, 99, {199, 99}},
        {"just past the far corner", SDL_MOUSEMOTION, 200, 100, {199, 99}},
        {"a release far out", SDL_MOUSEBUTTONUP, 488, 366, {199, 99}},
        {"a press past the right edge", SDL_MOUSEBUTTONDOWN, 250, 50, {199, 50}},
        {"left of and above the window", SDL_MOUSEMOTION, Uint16(-50), Uint16(-1), {0, 0}},
        {"above, beyond the right edge", SDL_MOUSEBUTTONUP, 300, Uint16(-7), {199, 0}},
        {"as far as 16 bits reach", SDL_MOUSEMOTION, 32767, 65535, {199, 0}},
    };
    event ev;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SDL_Event e{};
        e.type = k.type;
        if (k.type == SDL_MOUSEMOTION) {
            e.motion.x = k.x;
            e.motion.y = k.y;
        } else {
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = k.type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.x = k.x;
            e.button.y = k.y;
        }
        ASSERT_EQ(SDL_PushEvent(&e), 0);
        ASSERT_TRUE(gin >> ev);
        EXPECT_EQ(ev.type, ev_mouse);
        EXPECT_EQ(point(ev.pos_x, ev.pos_y), k.seen);
    }
}

// The colour key was put on SDL's display surface with run-length encoding,
// which replaces a surface's pixels by SDL's own copy: the dummy driver's window
// lost its pixels, and under X11 SDL freed memory it had not allocated.
TEST(Window, TransparentWindowIsCopiedFromAndKeepsItsPixels)
{
    ASSERT_TRUE(gout.open(40, 30, false));
    gout << color(0, 0, 0) << move_to(0, 0) << box(40, 30) << color(255, 0, 0) << move_to(10, 10) << box(5, 5);
    gout.set_transparent(true);
    canvas c(40, 30);
    c << color(0, 0, 255) << move_to(0, 0) << box(40, 30);
    c.blitfrom(gout, -1, -1, -1, -1, 0, 0);
    EXPECT_EQ(pixel(c, 10, 10), 0xFF0000u);
    EXPECT_EQ(pixel(c, 0, 0), 0x0000FFu) << "black of the window is see-through";

    ASSERT_NE(gout.sdl_surface()->pixels, nullptr);
    EXPECT_EQ(pixel(gout, 14, 14), 0xFF0000u);
    gout << color(0, 255, 0) << move_to(0, 0) << box(2, 2) << refresh;
    EXPECT_EQ(pixel(gout, 1, 1), 0x00FF00u);
    // The key stays on the window after transparent is cleared, as on any source.
    gout.set_transparent(false);
    canvas d(40, 30);
    d << color(0, 0, 255) << move_to(0, 0) << box(40, 30);
    d.blitfrom(gout, -1, -1, -1, -1, 0, 0);
    EXPECT_EQ(pixel(d, 20, 20), 0x0000FFu);
    EXPECT_EQ(pixel(d, 1, 1), 0x00FF00u);
}

TEST(Window, SetTitleSetsCaptionOnly)
{
    gout.set_title("Bárányok és farkasok");
    char* title = nullptr;
    char* icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(std::string(title), "Bárányok és farkasok");
    EXPECT_EQ(icon, nullptr);
    gout.set_title("");
    SDL_WM_GetCaption(&title, &icon);
    EXPECT_EQ(std::string(title), "");
}

// A caption longer than an X server takes in one request ended the program: it
// is cut to max_title bytes, never inside a character. Each case puts a character
// of some length right across the limit.
struct long_title {
    const char* name;
    std::string character;  // repeated after a lead of ASCII bytes, to cross the limit
    std::size_t lead;
    std::size_t kept;  // bytes of the caption that SDL receives
};

void PrintTo(const long_title& c, std::ostream* os) { *os << c.name; }

class LongTitle : public testing::TestWithParam<long_title> {};

TEST_P(LongTitle, IsCutAtACharacterBoundary)
{
    const long_title& t = GetParam();
    std::string title(t.lead, 'a');
    while (title.size() < groutput::max_title + 64) title += t.character;
    gout.set_title(title);
    char* caption = nullptr;
    char* icon = nullptr;
    SDL_WM_GetCaption(&caption, &icon);
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(std::string(caption), title.substr(0, t.kept));
}

constexpr std::size_t limit = groutput::max_title;

INSTANTIATE_TEST_SUITE_P(Cases, LongTitle, testing::Values(
    long_title{"Ascii", "a", 0, limit},
    long_title{"TwoByteCharacterEndsAtTheLimit", "\xC3\xA9", limit - 2, limit},
    long_title{"TwoByteCharacterAcross", "\xC3\xA9", limit - 1, limit - 1},
    long_title{"ThreeByteCharacterAcross", "\xE2\x82\xAC", limit - 2, limit - 2},
    long_title{"FourByteCharacterAcrossAtItsEnd", "\xF0\x9F\x90\x91", limit - 3, limit - 3}),
    [](const testing::TestParamInfo<long_title>& i) { return std::string(i.param.name); });

TEST(Window, ShowMouseSwitchesTheCursor)
{
    gout.showmouse(false);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    gout.showmouse(true);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

// The dummy driver has no pointer of its own: SDL records the warp as a motion
// and clamps it to the window. A position past 16 signed bits once wrapped round
// (65536 + 10 to 10, -1 to 65535, which the two SDLs then read differently); it
// is held to 0..32767, so that it goes to the window's nearest edge on both.
TEST(Window, MoveMouseBeyondSixteenBitsGoesToTheNearestEdge)
{
    ASSERT_TRUE(gout.open(320, 200, false));
    const struct {
        int x, y;
        point seen;
    } cases[] = {{30, 40, {30, 40}},          {65536 + 10, 0, {319, 0}}, {-1, 10, {0, 10}},
                 {500, 65536 + 7, {319, 199}}, {32768, 5, {319, 5}},    {INT_MIN, INT_MAX, {0, 199}}};
    for (const auto& k : cases) {
        gout.movemouse(k.x, k.y);
        SDL_PumpEvents();
        EXPECT_EQ(mouse(), k.seen) << k.x << "," << k.y;
    }
}

}  // namespace
