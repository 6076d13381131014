// What the input tests read: an input record as one comparable value (all six
// fields compared at once, all printed on a failure), the timer ticks waiting
// in SDL's queue, and the pace at which they fire.
#ifndef GENV_TESTS_INPUT_PROBE_HPP
#define GENV_TESTS_INPUT_PROBE_HPP

#include "graphics.hpp"

#include <SDL/SDL.h>
#include <array>
#include <atomic>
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

// The pace of genv's ticks beside a reference: a plain SDL timer of the same
// period, started beside genv's for the same span, that pushes its own user
// events under genv's rule (at most one waiting) and is read by the same loop.
// What a busy machine does to genv's ticks (a late timer thread, a reader that
// falls behind) it does to the reference's too, so genv is held to the
// reference and not to the clock.
struct tick_pace {
    double genv;       // mean spacing of genv's ticks in ms; 0 when fewer than two came
    double reference;  // the same of the plain SDL timer
};

namespace pace_detail {

inline char reference_mark;
inline std::atomic<bool> reference_waiting{false};

inline Uint32 reference_tick(Uint32 interval, void*)
{
    if (reference_waiting.exchange(true)) return interval;
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    e.user.code = int(SDL_GetTicks());
    e.user.data1 = &reference_mark;
    if (SDL_PushEvent(&e) != 0) reference_waiting = false;
    return interval;
}

// The user events queued, taken out of the queue (and left there when peek is set).
inline int user_events(SDL_Event (&buf)[128], bool peek)
{
    return SDL_PeepEvents(buf, 128, peek ? SDL_PEEKEVENT : SDL_GETEVENT, SDL_EVENTMASK(SDL_USEREVENT));
}

struct series {
    int first = 0, last = 0, n = 0;
    void add(int time)
    {
        if (n++ == 0) first = time;
        last = time;
    }
    double spacing() const { return n < 2 ? 0 : double(last - first) / (n - 1); }
};

}  // namespace pace_detail

// Reads the ticks through gin as they come, as a program does, for ms
// milliseconds, beside a reference timer of the given period (genv's timer is
// started by the caller). A read waits only for a tick that is already queued,
// so a timer that never fires cannot hold the test. The reference's ticks are
// taken out of the queue before it returns; genv's stay.
inline tick_pace mean_tick_spacing(Uint32 ms, int period)
{
    using namespace pace_detail;
    series ours, theirs;
    SDL_Event buf[128];
    reference_waiting = false;
    SDL_TimerID reference = SDL_AddTimer(Uint32(period), reference_tick, nullptr);
    genv::event ev;
    const Uint32 start = SDL_GetTicks();
    while (SDL_GetTicks() - start < ms) {
        if (user_events(buf, true) == 0) {
            SDL_Delay(1);
            continue;
        }
        if (buf[0].user.data1 == &reference_mark) {
            SDL_PeepEvents(buf, 1, SDL_GETEVENT, SDL_EVENTMASK(SDL_USEREVENT));
            reference_waiting = false;
            theirs.add(buf[0].user.code);
            continue;
        }
        genv::gin >> ev;
        if (ev.type == genv::ev_timer) ours.add(ev.time);
    }
    SDL_RemoveTimer(reference);
    const int n = user_events(buf, false);
    for (int i = 0; i < n; ++i)
        if (buf[i].user.data1 != &reference_mark) SDL_PushEvent(&buf[i]);
    return {ours.spacing(), theirs.spacing()};
}

// Whether genv's ticks keep the period. A timer never fires early on average,
// so genv's spacing is held to the period from below; from above it is held to
// the reference's, which a busy machine stretches alike: a timer 10 ms late
// every period stretches genv's mean by 10 and the reference's not at all.
inline bool keeps_period(const tick_pace& pace, int period)
{
    return pace.reference > 0 && pace.genv >= period - 4 && pace.genv <= pace.reference + 5;
}

#endif
