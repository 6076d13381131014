// The cost of one tick of the animation, timed the same way on the desktop and
// on the web (compiled with em++ and run in node), for docs/performance.md:
// the tick itself (lepes: the clear and the squares) and the tick with the
// frame shown (gout << refresh). The herds start from a fixed seed and are
// reset every 100 ticks outside the timing. Prints microseconds per tick, the
// median over the segments.
// Desktop: SDL_VIDEODRIVER=dummy build/bench/tick_cost; web: scripts/web.sh --bench.
#include "allatok.hpp"
#include "mezo.hpp"

#include "genv/graphics.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace genv;

namespace {

constexpr int segment = 100;
constexpr int segments = 40;

void new_herds()
{
    baranyok.clear();
    farkasok.clear();
    std::srand(2024);
    for (int i = 0; i < 49; ++i) baranyok.emplace_back();
    for (int i = 0; i < 19; ++i) farkasok.emplace_back();
}

// Microseconds per tick over each segment, their median.
template <typename Tick>
double median_us(Tick tick)
{
    std::vector<double> per_tick;
    for (int s = 0; s < segments; ++s) {
        new_herds();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < segment; ++i) tick();
        const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - t0;
        per_tick.push_back(spent.count() / segment);
    }
    std::nth_element(per_tick.begin(), per_tick.begin() + segments / 2, per_tick.end());
    return per_tick[segments / 2];
}

}  // namespace

int main()
{
    gout.open(X, Y, false);
    const double tick = median_us([] { lepes(); });
    const double shown = median_us([] {
        lepes();
        gout << refresh;
    });
    std::printf("tick %.1f us, tick with the frame shown %.1f us\n", tick, shown);
    return 0;
}
