// Lines against SDL_gfx's lineColor, discs against its filledCircleColor, boxes
// against SDL_FillRect, on one 500 x 500 canvas.
#include "bench.hpp"

#include "genv/graphics.hpp"

#include <SDL/SDL.h>
#include <SDL/SDL_gfxPrimitives.h>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <vector>

namespace {

struct segment {
    int x, y, dx, dy;
};

// Every octant (flat, steep and diagonal in turn) and every length from 0 to
// 249, centred on the canvas so that no line is cut short.
const std::vector<segment>& lines()
{
    static const std::vector<segment> v = [] {
        std::vector<segment> v;
        for (int major = 0; major < 250; ++major) {
            for (int octant = 0; octant < 8; ++octant) {
                int minor = major * ((major + octant) % 8) / 7;
                int a = octant & 1 ? minor : major, b = octant & 1 ? major : minor;
                int dx = octant & 2 ? -a : a, dy = octant & 4 ? -b : b;
                v.push_back({250 - dx / 2, 250 - dy / 2, dx, dy});
            }
        }
        return v;
    }();
    return v;
}

long long line_pixels()
{
    long long n = 0;
    for (const segment& l : lines()) n += std::max(std::abs(l.dx), std::abs(l.dy)) + 1;
    return n;
}

void line_genv(benchmark::State& state)
{
    genv::canvas& c = bench::target();
    c << genv::color(255, 128, 64);
    for (auto _ : state) {
        for (const segment& l : lines()) {
            c << genv::move_to(l.x, l.y);
            c.draw_line(l.dx, l.dy);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * line_pixels());
}
BENCHMARK(line_genv)->Name("line/genv");

void line_gfx(benchmark::State& state)
{
    SDL_Surface* s = bench::target().sdl_surface();
    for (auto _ : state) {
        for (const segment& l : lines())
            lineColor(s, Sint16(l.x), Sint16(l.y), Sint16(l.x + l.dx), Sint16(l.y + l.dy), 0xFF8040FF);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * line_pixels());
}
BENCHMARK(line_gfx)->Name("line/sdl_gfx");

// Discs of every radius from 0 to 249 around the centre, none cut short.
long long disc_pixels()
{
    long long n = 0;
    for (long long r = 0; r < 250; ++r)
        for (long long dy = -r; dy <= r; ++dy)
            for (long long dx = -r; dx <= r; ++dx) n += dx * dx + dy * dy <= r * r;
    return n;
}

void circle_genv(benchmark::State& state)
{
    genv::canvas& c = bench::target();
    c << genv::color(255, 128, 64) << genv::move_to(250, 250);
    for (auto _ : state) {
        for (int r = 0; r < 250; ++r) c << genv::circle(r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * disc_pixels());
}
BENCHMARK(circle_genv)->Name("circle/genv");

void circle_gfx(benchmark::State& state)
{
    SDL_Surface* s = bench::target().sdl_surface();
    for (auto _ : state) {
        for (int r = 0; r < 250; ++r) filledCircleColor(s, 250, 250, Sint16(r), 0xFF8040FF);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * disc_pixels());
}
BENCHMARK(circle_gfx)->Name("circle/sdl_gfx");

struct extent {
    int x, y, w, h;  // pen and signed size, as box takes them
};

// Sizes 1 to 233 in every combination and all four directions from the centre.
const std::vector<extent>& boxes()
{
    static const std::vector<extent> v = [] {
        const int sizes[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233};
        std::vector<extent> v;
        for (int w : sizes)
            for (int h : sizes)
                for (int dir = 0; dir < 4; ++dir) v.push_back({250, 250, dir & 1 ? -w : w, dir & 2 ? -h : h});
        return v;
    }();
    return v;
}

// The simulation's squares: box(5, 5) all over the field.
const std::vector<extent>& squares()
{
    static const std::vector<extent> v = [] {
        std::vector<extent> v;
        for (int y = 0; y < 495; y += 13)
            for (int x = 0; x < 495; x += 11) v.push_back({x, y, 5, 5});
        return v;
    }();
    return v;
}

std::vector<SDL_Rect> rects(const std::vector<extent>& boxes)
{
    std::vector<SDL_Rect> v;
    for (const extent& b : boxes) {
        int x = b.w < 0 ? b.x + b.w + 1 : b.x, y = b.h < 0 ? b.y + b.h + 1 : b.y;
        v.push_back({Sint16(x), Sint16(y), Uint16(std::abs(b.w)), Uint16(std::abs(b.h))});
    }
    return v;
}

long long area(const std::vector<extent>& boxes)
{
    long long n = 0;
    for (const extent& b : boxes) n += (long long)std::abs(b.w) * std::abs(b.h);
    return n;
}

// Inlined, so that instruction counts see box and box5 as callers of their own.
[[gnu::always_inline]] inline void boxes_genv(benchmark::State& state, const std::vector<extent>& boxes, long long per_box)
{
    genv::canvas& c = bench::target();
    c << genv::color(40, 90, 160);
    for (auto _ : state) {
        for (const extent& b : boxes) c << genv::move_to(b.x, b.y) << genv::box(b.w, b.h);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (per_box ? per_box * (long long)boxes.size() : area(boxes)));
}

[[gnu::always_inline]] inline void boxes_sdl(benchmark::State& state, const std::vector<extent>& boxes, long long per_box)
{
    SDL_Surface* s = bench::target().sdl_surface();
    std::vector<SDL_Rect> all = rects(boxes);
    const Uint32 colour = 0x285AA0;
    for (auto _ : state) {
        // SDL_FillRect cuts its rectangle to the surface: a copy keeps the input the same every time.
        for (SDL_Rect r : all) SDL_FillRect(s, &r, colour);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (per_box ? per_box * (long long)boxes.size() : area(boxes)));
}

void box_genv(benchmark::State& state) { boxes_genv(state, boxes(), 0); }
void box_sdl(benchmark::State& state) { boxes_sdl(state, boxes(), 0); }
void box5_genv(benchmark::State& state) { boxes_genv(state, squares(), 1); }
void box5_sdl(benchmark::State& state) { boxes_sdl(state, squares(), 1); }
BENCHMARK(box_genv)->Name("box/genv");
BENCHMARK(box_sdl)->Name("box/sdl");
BENCHMARK(box5_genv)->Name("box5/genv");
BENCHMARK(box5_sdl)->Name("box5/sdl");

}  // namespace
