// What the input tests read: an input record as one comparable value (all six
// fields compared at once, all printed on a failure), and the timer ticks
// waiting in SDL's queue.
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

#endif
