// blitfrom against SDL_BlitSurface, with an opaque and with a transparent source.
#include "bench.hpp"

#include "genv/graphics.hpp"

#include <SDL/SDL.h>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <vector>

namespace {

constexpr int sprite_w = 160, sprite_h = 120;

// A sprite of coloured stripes on black: a third of its pixels are black.
genv::canvas sprite(bool transparent)
{
    genv::canvas c(sprite_w, sprite_h);
    for (int y = 0; y < sprite_h; ++y) {
        if (y % 3 == 0) continue;
        c << genv::move_to(0, y) << genv::color(y * 2, 255 - y, 90);
        c.draw_line(sprite_w - 1, 0);
    }
    c.set_transparent(transparent);
    return c;
}

struct point {
    int x, y;
};

// A grid of places, the outer ones partly off the 500 x 500 canvas.
const std::vector<point>& places()
{
    static const std::vector<point> v = [] {
        std::vector<point> v;
        for (int y = -60; y < 500; y += 90)
            for (int x = -80; x < 500; x += 120) v.push_back({x, y});
        return v;
    }();
    return v;
}

// The pixels that land on the canvas, the same for both sides.
long long copied()
{
    long long n = 0;
    for (const point& p : places()) {
        long long w = std::min(p.x + sprite_w, 500) - std::max(p.x, 0);
        long long h = std::min(p.y + sprite_h, 500) - std::max(p.y, 0);
        if (w > 0 && h > 0) n += w * h;
    }
    return n;
}

// Inlined, so that instruction counts see each kind of source as a caller of its own.
[[gnu::always_inline]] inline void blit_genv(benchmark::State& state, bool transparent)
{
    genv::canvas& c = bench::target();
    const genv::canvas src = sprite(transparent);
    auto pass = [&] {
        for (const point& p : places()) c.blitfrom(src, -1, -1, -1, -1, p.x, p.y);
    };
    pass();  // SDL encodes a keyed source at its first blit: that stays out of the timing
    for (auto _ : state) {
        pass();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * copied());
}

[[gnu::always_inline]] inline void blit_sdl(benchmark::State& state, bool transparent)
{
    SDL_Surface* s = bench::target().sdl_surface();
    const genv::canvas src = sprite(false);
    SDL_Surface* from = src.sdl_surface();
    // The key that a transparent canvas gives its surface.
    if (transparent) SDL_SetColorKey(from, SDL_SRCCOLORKEY | SDL_RLEACCEL, SDL_MapRGB(from->format, 0, 0, 0));
    auto pass = [&] {
        for (const point& p : places()) {
            SDL_Rect to = {Sint16(p.x), Sint16(p.y), 0, 0};
            SDL_BlitSurface(from, nullptr, s, &to);
        }
    };
    pass();
    for (auto _ : state) {
        pass();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * copied());
}

void blit_opaque_genv(benchmark::State& state) { blit_genv(state, false); }
void blit_opaque_sdl(benchmark::State& state) { blit_sdl(state, false); }
void blit_transparent_genv(benchmark::State& state) { blit_genv(state, true); }
void blit_transparent_sdl(benchmark::State& state) { blit_sdl(state, true); }
BENCHMARK(blit_opaque_genv)->Name("blit/genv");
BENCHMARK(blit_opaque_sdl)->Name("blit/sdl");
BENCHMARK(blit_transparent_genv)->Name("blit_transparent/genv");
BENCHMARK(blit_transparent_sdl)->Name("blit_transparent/sdl");

}  // namespace
