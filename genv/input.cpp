// Input events and the periodic timer.
#include "graphics.hpp"
#include "clock.hpp"
#include "keys.hpp"
#include "script.hpp"
#include "signals.hpp"

#include <SDL/SDL.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>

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

// The keys held, as of the events read: the code each gave when pressed (no_code
// for one that gave none), 0 while up. A key is found by its SDL symbol, or by its
// scancode where SDL has no symbol for it, since a release carries no character.
constexpr int no_code = -1;
std::array<int, SDLK_LAST + 256> held_keys{};
// The buttons held, as of the events read: bit b - 1 for button b.
std::uint32_t held_buttons = 0;
// The character the last event read typed, 0 if none.
unsigned typed_now = 0;

std::size_t key_slot(const SDL_keysym& k)
{
    return k.sym > 0 && k.sym < SDLK_LAST ? std::size_t(k.sym) : std::size_t(SDLK_LAST + k.scancode);
}

void let_go()
{
    held_keys.fill(0);
    held_buttons = 0;
}

void note_button(const SDL_MouseButtonEvent& b)
{
    if (b.button < 1 || b.button > 32) return;
    const std::uint32_t bit = std::uint32_t(1) << (b.button - 1);
    held_buttons = b.state == SDL_PRESSED ? held_buttons | bit : held_buttons & ~bit;
}

// One letter for both cases, of ASCII and of Windows-1250 (whose capitals lie 0x20
// or 0x10 below their small letters, but for A with ogonek and L with caron).
int fold(int c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    switch (c) {
    case 0x8A: case 0x8C: case 0x8D: case 0x8E: case 0x8F: case 0xA3: case 0xAA: case 0xAF: return c + 0x10;
    case 0xA5: return 0xB9;
    case 0xBC: return 0xBE;
    default: return c;
    }
}

// Positions of the open window's pointer as SDL gives them, kept inside it: the
// compatibility layer reports a drag out of the window past its edges (and left
// of or above it as 16-bit wrap-round), where classic SDL stops at the edge.
// Held in the event itself, so that a recording writes the position the program read.
void hold_inside(Uint16& x, Uint16& y)
{
    const SDL_Surface* s = SDL_GetVideoSurface();
    if (!s || s->w <= 0 || s->h <= 0) return;
    x = Uint16(std::clamp(int(Sint16(x)), 0, s->w - 1));
    y = Uint16(std::clamp(int(Sint16(y)), 0, s->h - 1));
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
    typed_now = 0;
    if (quit) return *this;
    SDL_Event e;
    for (;;) {
        if (quit_lost() || !next_event(e)) {
            quit = true;
            note_input_ended();
            let_go();
            return *this;
        }
        if (e.type == SDL_MOUSEMOTION) hold_inside(e.motion.x, e.motion.y);
        if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) hold_inside(e.button.x, e.button.y);
        if (recording() && (e.type != SDL_USEREVENT || e.user.data1 == &tick_mark)) record_event(e);
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const SDL_keysym& k = e.key.keysym;
            const bool press = e.type == SDL_KEYDOWN;
            const int code = key_code(k.sym, k.unicode, unsigned(k.mod), press);
            held_keys[key_slot(k)] = press ? (code ? code : no_code) : 0;
            if (code == 0) break;  // a key with no code (a character key's release) gives no record
            ev.type = ev_key;
            ev.keycode = press ? code : -code;
            if (press) typed_now = typed_char(k.sym, k.unicode, unsigned(k.mod));
            return *this;
        }
        case SDL_MOUSEMOTION:
            ev.type = ev_mouse;
            ev.pos_x = e.motion.x;
            ev.pos_y = e.motion.y;
            return *this;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            note_button(e.button);
            ev.type = ev_mouse;
            ev.button = e.button.state != SDL_RELEASED ? e.button.button : -e.button.button;
            ev.pos_x = e.button.x;
            ev.pos_y = e.button.y;
            return *this;
        case SDL_ACTIVEEVENT:
            // The releases of keys and buttons let go elsewhere go to the window that has the focus.
            if ((e.active.state & SDL_APPINPUTFOCUS) && !e.active.gain) let_go();
            break;
        case SDL_QUIT:
            quit = true;
            note_input_ended();
            let_go();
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

bool grinput::key_down(int keycode) const
{
    if (keycode <= 0) return false;
    const int c = fold(keycode);
    // A key of an ASCII character has that character, unshifted, as its SDL symbol:
    // '1' is held also when Shift made it type '!'.
    if (c < 0x80 && held_keys[std::size_t(c)] != 0) return true;
    for (int held : held_keys)
        if (held > 0 && fold(held) == c) return true;
    return false;
}

bool grinput::button_down(int button) const
{
    return button >= 1 && button <= 32 && (held_buttons >> (button - 1) & 1);
}

std::string grinput::typed() const
{
    return typed_now ? utf8(typed_now) : "";
}

int grinput::time() const
{
    return now_ms();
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
