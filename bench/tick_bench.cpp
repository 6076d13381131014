// One tick of the simulation through genv, against the same tick written on SDL:
// SDL_FillRect for the clear and for each square, and the same vector arithmetic.
// Both draw on the screen surface of the dummy driver.
#include "allatok.hpp"
#include "mezo.hpp"

#include "genv/graphics.hpp"

#include <SDL/SDL.h>
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int lamb_count = 49;
constexpr int wolf_count = 19;
// Ticks run from the start positions before the herds are reset; about five
// lambs die in them, so the tick's every branch is timed.
constexpr int segment = 100;

const std::uint32_t lamb_colour = 0xFFFFFF;
const std::uint32_t wolf_colour = 0xFF3232;

struct positions {
    std::vector<vektor> lambs, wolves;
};

// The start of every segment: whole-number points, as the program places them, from a fixed seed.
const positions& start()
{
    static const positions p = [] {
        positions p;
        std::minstd_rand gen(2024);
        auto point = [&gen] {
            float x = float(gen() % X);
            return vektor{x, float(gen() % Y)};
        };
        for (int i = 0; i < lamb_count; ++i) p.lambs.push_back(point());
        for (int i = 0; i < wolf_count; ++i) p.wolves.push_back(point());
        return p;
    }();
    return p;
}

// The simulation keeps each kind's momentum in a hidden static that no reset
// reaches. One tick on this layout sets both to (0, 2) whatever they were:
// wolves 1-18 stand together and chase lamb 1 straight down, and lamb 1, the
// last living lamb, flees wolf 2 straight down; wolf 0 and lamb 0 are far off.
// Kept out of line so that instruction counts can tell its tick from the timed ones.
[[gnu::noinline]] void prime_genv()
{
    static const std::vector<barany> lambs = [] {
        std::vector<barany> v;
        v.emplace_back(vektor{30.0f, 10.0f});
        v.emplace_back(vektor{400.0f, 420.0f});
        while (v.size() < std::size_t(lamb_count)) {
            v.emplace_back(vektor{200.0f, 200.0f});
            v.back().meghal();
        }
        return v;
    }();
    static const std::vector<farkas> wolves = [] {
        std::vector<farkas> v;
        v.emplace_back(vektor{10.0f, 10.0f});
        while (v.size() < std::size_t(wolf_count)) v.emplace_back(vektor{400.0f, 400.0f});
        return v;
    }();
    baranyok = lambs;
    farkasok = wolves;
    lepes();
}

void reset_genv()
{
    static const std::vector<barany> lambs(start().lambs.begin(), start().lambs.end());
    static const std::vector<farkas> wolves(start().wolves.begin(), start().wolves.end());
    prime_genv();
    baranyok = lambs;
    farkasok = wolves;
}

// The SDL side's herds, with the momentum where the reset can reach it.
struct sdl_herds {
    std::vector<vektor> lambs, wolves;
    std::vector<char> alive;
    vektor lamb_momentum, wolf_momentum;
};

void reset_sdl(sdl_herds& h)
{
    h.lambs = start().lambs;
    h.wolves = start().wolves;
    h.alive.assign(lamb_count, 1);
    h.lamb_momentum = {0.0f, 2.0f};
    h.wolf_momentum = {0.0f, 2.0f};
}

vektor unit(const vektor& v)
{
    float h = v.hossz();
    if (h == 0.0f) return {0.0f, 0.0f};
    return v / h;
}

// A 5 x 5 square at the truncated position, left out where genv refuses it
// (the far corner outside the field).
void square(SDL_Surface* s, const vektor& at, std::uint32_t c)
{
    unsigned x = unsigned(at.x), y = unsigned(at.y);
    if (x + 4 >= X || y + 4 >= Y) return;
    SDL_Rect r = {Sint16(x), Sint16(y), 5, 5};
    SDL_FillRect(s, &r, c);
}

// Kept out of line, as the simulation's lepes is, so that instruction counts can find it.
[[gnu::noinline]] bool sdl_tick(SDL_Surface* s, sdl_herds& h)
{
    SDL_Rect field = {0, 0, Uint16(X), Uint16(Y)};
    SDL_FillRect(s, &field, 0);
    for (vektor& w : h.wolves) {
        float nearest = 9999999.0f;
        int prey = -1;
        for (int i = 0; i < lamb_count; ++i) {
            if (!h.alive[i]) continue;
            float d = (h.lambs[i] - w).hosszNegyzet();
            if (nearest > d) {
                nearest = d;
                prey = i;
            }
        }
        if (prey < 0) continue;
        vektor move = h.lambs[prey] - w;
        vektor u = unit(move);
        w += u * vFarkas + h.wolf_momentum;
        h.wolf_momentum = u * 2.0f;
        if (move.hossz() < 3.0f) h.alive[prey] = 0;
        if (w.x < 0) w.x = 0.0f; else if (w.x > 495) w.x = 495.0f;
        if (w.y < 0) w.y = 0.0f; else if (w.y > 495) w.y = 495.0f;
        square(s, w, wolf_colour);
    }
    bool any = false;
    for (int i = 0; i < lamb_count; ++i) {
        if (!h.alive[i]) continue;
        any = true;
        vektor& l = h.lambs[i];
        float nearest = 9999999.0f;
        const vektor* from = nullptr;
        for (const vektor& w : h.wolves) {
            float d = (l - w).hosszNegyzet();
            if (nearest > d) {
                nearest = d;
                from = &w;
            }
        }
        vektor u = unit(l - *from);
        l += u * vBarany + h.lamb_momentum;
        h.lamb_momentum = u * 2.0f;
        if (l.x < 0) l.x += 500.0f; else if (l.x > 495) l.x -= 495.0f;
        if (l.y < 0) l.y += 500.0f; else if (l.y > 495) l.y -= 495.0f;
        square(s, l, lamb_colour);
    }
    return any;
}

// Runs one segment on both sides and compares the frames tick by tick: the
// figures mean something only if both sides do the same work.
bool same_frames()
{
    SDL_Surface* s = genv::gout.sdl_surface();
    const std::size_t bytes = std::size_t(s->pitch) * s->h;
    std::vector<unsigned char> frame(bytes);
    sdl_herds h;
    reset_sdl(h);
    reset_genv();
    for (int t = 0; t < segment; ++t) {
        bool genv_goes_on = lepes();
        std::memcpy(frame.data(), s->pixels, bytes);
        bool sdl_goes_on = sdl_tick(s, h);
        if (genv_goes_on != sdl_goes_on || std::memcmp(frame.data(), s->pixels, bytes) != 0) return false;
    }
    return true;
}

// Checked once, before either side is timed.
bool checked()
{
    static const bool same = same_frames();
    return same;
}

void tick_genv(benchmark::State& state)
{
    if (!checked()) {
        state.SkipWithError("the SDL tick draws other frames than the simulation");
        return;
    }
    int t = segment;
    for (auto _ : state) {
        if (t == segment) {
            state.PauseTiming();
            reset_genv();
            t = 0;
            state.ResumeTiming();
        }
        ++t;
        if (!lepes()) t = segment;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(tick_genv)->Name("tick/genv");

void tick_sdl(benchmark::State& state)
{
    if (!checked()) {
        state.SkipWithError("the SDL tick draws other frames than the simulation");
        return;
    }
    SDL_Surface* s = genv::gout.sdl_surface();
    sdl_herds h;
    int t = segment;
    for (auto _ : state) {
        if (t == segment) {
            state.PauseTiming();
            reset_sdl(h);
            t = 0;
            state.ResumeTiming();
        }
        ++t;
        if (!sdl_tick(s, h)) t = segment;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(tick_sdl)->Name("tick/sdl");

}  // namespace
