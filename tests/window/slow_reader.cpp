// A program slower than its timer: a 10 ms timer and 25 ms of work per tick,
// as a game that draws too much per frame. It writes the code of every key it
// is pressed, one a line, and ends on Escape with the number of ticks it ran.
#include "graphics.hpp"

#include <chrono>
#include <cstdio>

using namespace genv;

namespace {

// Keeps the processor busy for ms milliseconds, as drawing would.
void work(int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {}
}

}  // namespace

int main()
{
    gout.open(200, 200);
    gin.timer(10);
    int ticks = 0;
    event ev;
    while (gin >> ev) {
        if (ev.type == ev_timer) {
            work(25);
            gout << move_to(0, 0) << color(ticks % 256, 0, 0) << box(200, 200) << refresh;
            ++ticks;
        } else if (ev.type == ev_key && ev.keycode > 0) {
            if (ev.keycode == 27) {  // Escape
                std::printf("end after %d ticks\n", ticks);
                return 0;
            }
            std::printf("%d\n", ev.keycode);
            std::fflush(stdout);
        }
    }
    std::printf("input ended after %d ticks\n", ticks);
    return 1;
}
