// Input events and the periodic timer.
#include "graphics.hpp"
#include "keys.hpp"
#include "script.hpp"

#include <SDL/SDL.h>
#include <algorithm>
#include <atomic>
#include <csignal>

namespace genv {

namespace {

// SDL rounds a period up to a multiple of 10 ms; past this one the rounded
// period leaves the signed 32 bits SDL2 schedules in, and the compatibility
// layer then hung or aborted at exit. Longer periods are held there (24.8 days).
constexpr int longest_period = 2147483640;

// The running timer, if any; touched only on the reading thread.
SDL_TimerID timer_id = nullptr;

// True from the moment the timer thread pushes a tick until the reader takes
// it. SDL's queue holds 127 events: a program slower than its timer would
// otherwise fill it with ticks, and SDL would then drop keys, mouse and the
// window close. With at most one tick waiting, a program that keeps up sees
// every tick, and one that falls behind finds the next tick as soon as it reads.
// The only state shared with the timer thread, hence atomic.
std::atomic<bool> tick_waiting{false};

// Marks our ticks among user events, so that a user event pushed by someone
// else does not clear the flag for a tick of ours still in the queue.
char tick_mark;

// Runs on SDL's timer thread: it only hands a tick to SDL's queue, which SDL guards.
Uint32 timer_event(Uint32 interval, void*)
{
    // Set before the push, so the reader cannot take the tick before it is marked waiting.
    if (tick_waiting.exchange(true)) return interval;
    // A full queue loses this tick; nothing waits then, so the next fire tries again.
    if (!push_tick()) tick_waiting = false;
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
    // A scripted run watched in a real window takes its keys and mouse from the
    // script alone. The script's own events are pushed, which skips the filter.
    if (scripted() && e->type >= SDL_KEYDOWN && e->type <= SDL_MOUSEBUTTONUP) return 0;
    return 1;
}

// The next event of the program's input: from SDL, or in a scripted run from the
// script, played on whenever SDL's queue runs empty. False when SDL fails.
bool next_event(SDL_Event& e)
{
    if (!scripted()) return SDL_WaitEvent(&e) != 0;
    while (SDL_PollEvent(&e) == 0) play_script();
    return true;
}

bool quit_lost()
{
    return quit_made && SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUITMASK) == 0;
}

// Whether a tick of ours is in SDL's queue.
bool tick_queued()
{
    SDL_Event queued[128];  // more than SDL's queue holds
    int n = SDL_PeepEvents(queued, 128, SDL_PEEKEVENT, SDL_EVENTMASK(SDL_USEREVENT));
    for (int i = 0; i < n; ++i)
        if (queued[i].user.data1 == &tick_mark) return true;
    return false;
}

}  // namespace

int now_ms()
{
    return scripted() ? script_clock() : int(SDL_GetTicks());
}

bool push_tick()
{
    SDL_Event e;
    e.type = SDL_USEREVENT;
    e.user.code = now_ms();
    e.user.data1 = &tick_mark;
    e.user.data2 = nullptr;
    return SDL_PushEvent(&e) == 0;
}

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
        if (!next_event(e)) {
            quit = true;
            return *this;
        }
        if (recording() && (e.type != SDL_USEREVENT || e.user.data1 == &tick_mark)) record_event(e);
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
            // Cleared only once the tick is out of the queue: a fire in between skips, never doubles.
            if (e.user.data1 == &tick_mark) tick_waiting = false;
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
    if (recording()) record_timer(ms);
    // A scripted run's ticks come from the script's waits, on its virtual clock.
    if (scripted()) return script_timer(std::min(ms, longest_period));
    if (timer_id) {
        SDL_RemoveTimer(timer_id);
        timer_id = nullptr;
    }
    // A program that emptied SDL's queue itself took a tick without reading it,
    // which would hold back every tick after it. A fire of the old timer that SDL
    // was still running can then leave one tick more, once.
    tick_waiting = tick_queued();
    if (ms > 0) timer_id = SDL_AddTimer(Uint32(std::min(ms, longest_period)), timer_event, nullptr);
}

}  // namespace genv
