// What the input tests read: an input record as one comparable value (all six
// fields compared at once, all printed on a failure), the timer ticks waiting
// in SDL's queue, and the pace at which they fire.
#ifndef GENV_TESTS_INPUT_PROBE_HPP
#define GENV_TESTS_INPUT_PROBE_HPP

#include "graphics.hpp"

#include <SDL/SDL.h>
#include <array>
#include <vector>

// keycode, pos_x, pos_y, button, time, type
using record = std::array<int, 6>;

inline record fields(const genv::event& ev)
{
    return {ev.keycode, ev.pos_x, ev.pos_y, ev.button, ev.time, ev.type};
}

// The codes of the user events (timer ticks) in the queue, left there.
inline std::vector<int> queued_ticks()
{
    SDL_Event buf[128];
    int n = SDL_PeepEvents(buf, 128, SDL_PEEKEVENT, SDL_EVENTMASK(SDL_USEREVENT));
    std::vector<int> codes;
    for (int i = 0; i < n; ++i) codes.push_back(buf[i].user.code);
    return codes;
}

// Reads the timer ticks through gin as they come, as a program does, for ms
// milliseconds, and returns the mean spacing of their firing times in
// milliseconds; 0 when fewer than two came. A read waits only for a tick that
// is already queued, so a timer that never fires cannot hold the test.
inline double mean_tick_spacing(Uint32 ms)
{
    genv::event ev;
    int first = 0, last = 0, n = 0;
    const Uint32 start = SDL_GetTicks();
    while (SDL_GetTicks() - start < ms) {
        if (queued_ticks().empty()) {
            SDL_Delay(1);
            continue;
        }
        genv::gin >> ev;
        if (ev.type != genv::ev_timer) continue;
        if (n++ == 0) first = ev.time;
        last = ev.time;
    }
    return n < 2 ? 0 : double(last - first) / (n - 1);
}

// Whether a mean spacing of ticks is the period. A timer never fires early on
// average; a loaded machine delays a tick now and then, which stretches the mean
// by a few milliseconds, while a timer 10 ms late every period stretches it by 10.
inline bool near_period(double spacing, int period)
{
    return spacing >= period - 4 && spacing <= period + 7;
}

#endif
