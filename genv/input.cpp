// Input events and the periodic timer.
#include "graphics.hpp"
#include "keys.hpp"

#include <SDL/SDL.h>
#include <algorithm>
#include <csignal>

namespace genv {

namespace {

// The running timer, if any; touched only on the reading thread.
SDL_TimerID timer_id = nullptr;

// Runs on SDL's timer thread: it only hands a tick to SDL's queue, which SDL guards.
Uint32 timer_event(Uint32 interval, void*)
{
    SDL_Event e;
    e.type = SDL_USEREVENT;
    e.user.code = int(SDL_GetTicks());
    e.user.data1 = nullptr;
    e.user.data2 = nullptr;
    SDL_PushEvent(&e);  // a full queue loses this tick; the next one comes all the same
    return interval;
}

// SDL drops a quit (a window close, SIGINT, SIGTERM) that finds its queue full,
// as a flood of input can leave it. Every quit SDL makes passes the event
// filter first, so the filter notes it, and a quit that is then missing from
// the queue still ends input.
volatile std::sig_atomic_t quit_made = 0;

int SDLCALL note_quit(const SDL_Event* e)
{
    if (e->type == SDL_QUIT) quit_made = 1;
    return 1;
}

bool quit_lost()
{
    return quit_made && SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUITMASK) == 0;
}

}  // namespace

grinput& grinput::instance()
{
    static grinput single_inst;
    static const bool noting = (SDL_SetEventFilter(note_quit), true);
    (void)noting;
    return single_inst;
}

grinput& grinput::wait_event(event& ev)
{
    static const event nullev = {0, 0, 0, 0, 0, 0};
    ev = nullev;
    if (quit) return *this;
    SDL_Event e;
    for (;;) {
        if (quit_lost()) {
            quit = true;
            return *this;
        }
        if (SDL_WaitEvent(&e) == 0) {
            quit = true;
            return *this;
        }
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            ev.type = ev_key;
            int code = key_code(e.key.keysym.sym, e.key.keysym.unicode);
            ev.keycode = e.type == SDL_KEYDOWN ? code : -code;
            if (ev.keycode != 0) return *this;
            // A key with no code (a character key's release) gives no record: none of it stays
            // behind for the end of input to hand back.
            ev = nullev;
            break;
        }
        case SDL_MOUSEMOTION:
            ev.type = ev_mouse;
            ev.pos_x = e.motion.x;
            ev.pos_y = e.motion.y;
            return *this;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            ev.type = ev_mouse;
            ev.button = e.button.state != SDL_RELEASED ? e.button.button : -e.button.button;
            ev.pos_x = e.button.x;
            ev.pos_y = e.button.y;
            return *this;
        case SDL_QUIT:
            quit = true;
            return *this;
        case SDL_USEREVENT:
            ev.type = ev_timer;
            ev.time = e.user.code;
            return *this;
        default:
            break;
        }
    }
}

void grinput::timer(int ms)
{
    if (timer_id) {
        SDL_RemoveTimer(timer_id);
        timer_id = nullptr;
    }
    // SDL rounds a period up to a multiple of 10 ms; past this one the rounded
    // period leaves the signed 32 bits SDL2 schedules in, and the compatibility
    // layer then hung or aborted at exit. Longer periods are held there (24.8 days).
    constexpr int longest = 2147483640;
    if (ms > 0) timer_id = SDL_AddTimer(Uint32(std::min(ms, longest)), timer_event, nullptr);
}

}  // namespace genv
