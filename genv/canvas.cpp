// Canvas: surfaces, the pen, dots, lines and boxes.
#include "graphics.hpp"
#include "fonts.hpp"
#include "pixel_access.hpp"
#include "sdl_limits.hpp"

#include <SDL/SDL.h>
#include <algorithm>
#include <cmath>

namespace genv {

namespace {

// The largest n with n * n <= v, exactly: the square root of a double can be one off at this size.
long long floor_sqrt(long long v)
{
    long long n = (long long)std::sqrt((double)v);
    while (n * n > v) --n;
    while ((n + 1) * (n + 1) <= v) ++n;
    return n;
}

// Every canvas surface is 32-bit 0x00RRGGBB: the layout SDL picks when all masks are 0.
SDL_Surface* new_surface(int w, int h)
{
    return SDL_CreateRGBSurface(SDL_HWSURFACE | SDL_SRCCOLORKEY, w, h, 32, 0, 0, 0, 0);
}

}  // namespace

canvas::canvas() = default;

canvas::canvas(int width, int height)
{
    open(width, height);
}

canvas::canvas(const canvas& c)
    : pen_x(c.pen_x), pen_y(c.pen_y), draw_color(c.draw_color), transparent(c.transparent),
      antialias(c.antialias), font_size(c.font_size)
{
    if (c.surface) {
        surface = new_surface(c.surface->w, c.surface->h);
        if (surface) SDL_UpperBlit(c.surface, nullptr, surface, nullptr);
    }
    // Loading stores name and size, and anti-aliasing on, only when the font opens.
    if (c.font) load_font(c.font_file, c.font_size, true);
}

canvas::~canvas()
{
    if (surface) SDL_FreeSurface(surface);
    if (font) close_font(font);
}

bool canvas::open(unsigned width, unsigned height)
{
    // The window stays the window, also when reached as a canvas (a helper that
    // wipes any canvas it is given): a memory surface would never reach the screen.
    // SDL leaves the pixels of a new video mode as they come: blanked, as open promises.
    if (auto* window = dynamic_cast<groutput*>(this)) {
        if (!window->open(width, height, surface && (surface->flags & SDL_FULLSCREEN))) return false;
        SDL_FillRect(surface, nullptr, 0);
        return true;
    }
    if (surface) SDL_FreeSurface(surface);
    // A size past INT_MAX would reach SDL as a negative one, which SDL 1.2 takes
    // for a surface with no pixel memory behind it; one that SDL takes but cannot
    // address (rows past 32,767) would draw boxes and copies elsewhere or nowhere.
    surface = addressable(width, height) ? new_surface(int(width), int(height)) : nullptr;
    pen_x = int(width / 2);
    pen_y = int(height / 2);
    return surface != nullptr;
}

int canvas::width() const { return surface ? surface->w : 0; }

int canvas::height() const { return surface ? surface->h : 0; }

bool canvas::drawable() const { return surface && surface->w > 0 && surface->h > 0; }

void canvas::set_color(int r, int g, int b)
{
    draw_color = (std::uint32_t(r) & 0xFF) << 16 | (std::uint32_t(g) & 0xFF) << 8 | (std::uint32_t(b) & 0xFF);
}

bool canvas::move_point(int dx, int dy)
{
    if (!drawable()) return false;
    // Widened so that a huge offset cannot wrap around into the surface.
    long long tx = (long long)pen_x + dx, ty = (long long)pen_y + dy;
    if (tx < 0 || ty < 0 || tx >= surface->w || ty >= surface->h) return false;
    pen_x = int(tx);
    pen_y = int(ty);
    return true;
}

void canvas::draw_dot()
{
    if (!drawable()) return;
    pixel_access px(surface);
    if (px) px.at(pen_x, pen_y) = draw_color;
}

void canvas::draw_line(int dx, int dy)
{
    if (!drawable()) return;
    pixel_access px(surface);
    if (!px) return;
    const std::uint32_t c = draw_color;
    const int w = surface->w, h = surface->h;
    const long long ax = dx < 0 ? -(long long)dx : dx, ay = dy < 0 ? -(long long)dy : dy;
    const int sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
    const bool x_major = ax >= ay;
    const long long major = x_major ? ax : ay, minor = x_major ? ay : ax;
    // The straight step moves along the major axis only; the diagonal one along both.
    const int straight_x = x_major ? sx : 0, straight_y = x_major ? 0 : sy;

    // The first steps run unchecked as long as no step can reach an edge: a
    // step moves each axis by at most one pixel, and the minor axis moves minor
    // pixels in all. The rest, if any, tests each point before it is written.
    const long long room_x = sx > 0 ? w - 1 - pen_x : pen_x, room_y = sy > 0 ? h - 1 - pen_y : pen_y;
    const long long room_major = x_major ? room_x : room_y, room_minor = x_major ? room_y : room_x;
    long long safe = major < room_major ? major : room_major;
    if (minor > room_minor && room_minor < safe) safe = room_minor;

    std::uint32_t* p = &px.at(pen_x, pen_y);
    *p = c;
    // The error term starts at 0, not at major / 2: the minor axis steps once
    // the accumulated minor lengths reach major.
    long long err = 0, diagonals = 0;
    const long long straight = x_major ? sx : (long long)sy * px.row_step();
    const long long diagonal = sx + (long long)sy * px.row_step();
    for (long long n = safe; n > 0; --n) {
        err += minor;
        if (err >= major) {
            err -= major;
            p += diagonal;
            ++diagonals;
        } else {
            p += straight;
        }
        *p = c;
    }
    int x = int(pen_x + sx * (x_major ? safe : diagonals));
    int y = int(pen_y + sy * (x_major ? diagonals : safe));

    for (long long i = safe; i < major; ++i) {
        err += minor;
        const bool diagonal_step = err >= major;
        const int nx = diagonal_step ? x + sx : x + straight_x;
        const int ny = diagonal_step ? y + sy : y + straight_y;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) break;
        if (diagonal_step) err -= major;
        x = nx;
        y = ny;
        px.at(x, y) = c;
    }
    pen_x = x;
    pen_y = y;
}

void canvas::draw_box(int dx, int dy)
{
    if (!drawable()) return;
    long long fx = (long long)pen_x + dx, fy = (long long)pen_y + dy;
    if (fx < 0 || fy < 0 || fx >= surface->w || fy >= surface->h) return;
    SDL_Rect r;
    r.x = Sint16(fx < pen_x ? fx : pen_x);
    r.y = Sint16(fy < pen_y ? fy : pen_y);
    r.w = Uint16((fx < pen_x ? pen_x - fx : fx - pen_x) + 1);
    r.h = Uint16((fy < pen_y ? pen_y - fy : fy - pen_y) + 1);
    pen_x = int(fx);
    pen_y = int(fy);
    SDL_FillRect(surface, &r, draw_color);
}

void canvas::draw_circle(int r)
{
    if (!drawable() || r < 0) return;
    pixel_access px(surface);
    if (!px) return;
    const long long rr = (long long)r * r;
    // Only the rows on the surface are visited, each filled as one span.
    const int top = int(std::max<long long>(0, (long long)pen_y - r));
    const int bottom = int(std::min<long long>(surface->h - 1, (long long)pen_y + r));
    for (int y = top; y <= bottom; ++y) {
        const long long dy = y - pen_y, half = floor_sqrt(rr - dy * dy);
        const int left = int(std::max<long long>(0, pen_x - half));
        const int right = int(std::min<long long>(surface->w - 1, pen_x + half));
        std::fill(&px.at(left, y), &px.at(right, y) + 1, draw_color);
    }
}

}  // namespace genv
