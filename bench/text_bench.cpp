// Built-in text against SDL_gfx's stringColor, and TrueType text against
// SDL_ttf's blended rendering plus one blit, on one 500 x 500 canvas.
#include "bench.hpp"

#include "genv/graphics.hpp"

#include <SDL/SDL.h>
#include <SDL/SDL_gfxPrimitives.h>
#include <SDL/SDL_ttf.h>
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

const char* const font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct placed {
    int x, y;
    std::string text;
};

// 20 lines of 60 printable characters, mixed differently on every line.
const std::vector<placed>& page()
{
    static const std::vector<placed> v = [] {
        std::vector<placed> v;
        for (int line = 0; line < 20; ++line) {
            std::string s;
            for (int i = 0; i < 60; ++i) s += char(33 + (i * 7 + line * 3) % 94);
            v.push_back({10, 20 + 24 * line, s});
        }
        return v;
    }();
    return v;
}

long long characters()
{
    long long n = 0;
    for (const placed& p : page()) n += (long long)p.text.size();
    return n;
}

// Items are the pixels of the cells drawn: 8 x 17 for genv's font, 8 x 8 for SDL_gfx's.
void text_genv(benchmark::State& state)
{
    genv::canvas& c = bench::target();
    c << genv::color(230, 230, 120);
    for (auto _ : state) {
        for (const placed& p : page()) {
            c << genv::move_to(p.x, p.y);
            c.draw_text(p.text);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * characters() * 8 * 17);
}
BENCHMARK(text_genv)->Name("text/genv");

void text_gfx(benchmark::State& state)
{
    SDL_Surface* s = bench::target().sdl_surface();
    auto pass = [&] {
        for (const placed& p : page()) stringColor(s, Sint16(p.x), Sint16(p.y - 13), p.text.c_str(), 0xE6E678FF);
    };
    pass();  // SDL_gfx makes a small surface for each character at its first use
    for (auto _ : state) {
        pass();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * characters() * 8 * 8);
}
BENCHMARK(text_gfx)->Name("text/sdl_gfx");

// Ten short UTF-8 texts, accents included, down the canvas.
const std::vector<placed>& labels()
{
    static const std::vector<placed> v = [] {
        const char* const texts[] = {"Elfogytak a bárányok!", "Farkasok: 19", "Bárányok: 49", "Tick 40 ms",
                                     "Árvíztűrő tükörfúrógép", "The quick brown fox", "0123456789",
                                     "Összesen: 68 állat", "genv + SDL_ttf", "Vége"};
        std::vector<placed> v;
        int y = 10;
        for (const char* t : texts) {
            v.push_back({20, y, t});
            y += 45;
        }
        return v;
    }();
    return v;
}

void ttf_genv(benchmark::State& state)
{
    genv::canvas c(500, 500);
    if (!c.load_font(font_file, 16)) {
        state.SkipWithError("DejaVuSans.ttf did not open");
        return;
    }
    c << genv::color(230, 230, 120);
    auto pass = [&] {
        for (const placed& p : labels()) {
            c << genv::move_to(p.x, p.y);
            c.draw_text(p.text);
        }
    };
    pass();  // SDL_ttf caches each glyph at its first use: that stays out of the timing
    for (auto _ : state) {
        pass();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (long long)labels().size());
}
BENCHMARK(ttf_genv)->Name("ttf/genv");

void ttf_sdl(benchmark::State& state)
{
    genv::canvas c(500, 500);
    TTF_Font* font = TTF_OpenFont(font_file, 16);
    if (!font) {
        state.SkipWithError("DejaVuSans.ttf did not open");
        return;
    }
    SDL_Surface* s = c.sdl_surface();
    SDL_Color colour = {230, 230, 120, 0};
    auto pass = [&] {
        for (const placed& p : labels()) {
            SDL_Surface* image = TTF_RenderUTF8_Blended(font, p.text.c_str(), colour);
            SDL_Rect to = {Sint16(p.x), Sint16(p.y), 0, 0};
            SDL_BlitSurface(image, nullptr, s, &to);
            SDL_FreeSurface(image);
        }
    };
    pass();
    for (auto _ : state) {
        pass();
        benchmark::ClobberMemory();
    }
    TTF_CloseFont(font);
    state.SetItemsProcessed(state.iterations() * (long long)labels().size());
}
BENCHMARK(ttf_sdl)->Name("ttf/sdl_ttf");

}  // namespace
