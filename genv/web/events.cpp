// Start and end, the event queue, the page's keys and mouse, and the timer, for
// the web build. The page's DOM events wait in a JavaScript queue (page.js)
// until a read pumps them in as SDL 1.2 events. There is no timer thread: a
// timer is due at a time, and every wait runs the timers that are due, then
// yields to the page (emscripten_sleep, with -sASYNCIFY) until the next one.
#include "../soft/soft.hpp"

#include <emscripten.h>
#include <algorithm>
#include <array>

namespace {

Uint32 started = 0;
double start_ms = 0;

int mouse_x = 0, mouse_y = 0;
Uint8 mouse_buttons = 0;
bool cursor_shown = true;

double now_ms() { return emscripten_get_now() - start_ms; }

}  // namespace

// Mixes the sound on ahead of the page's player (audio.cpp): at every poll, and so in every wait.
void web_audio_pump();

struct SDL_TimerRow {
    SDL_NewTimerCallback callback;
    void* param;
    Uint32 interval;
    double due;  // page milliseconds since SDL_Init
};

namespace {

std::array<SDL_TimerRow, 16> timers;
std::array<bool, 16> timer_used{};

// Runs every timer that is due; a callback's answer is its next interval, 0 stops it.
void run_timers()
{
    const double now = now_ms();
    for (std::size_t i = 0; i < timers.size(); ++i) {
        if (!timer_used[i] || timers[i].due > now) continue;
        const Uint32 next = timers[i].callback(timers[i].interval, timers[i].param);
        if (next == 0) {
            timer_used[i] = false;
            continue;
        }
        // The next is due one interval after this one was due, not after it ran, so
        // that late wake-ups do not add up: a late tick is made up at the next waits.
        // A timer more than a second behind (a page the browser paused) skips what
        // it missed instead of firing a burst.
        timers[i].interval = next;
        timers[i].due += next;
        if (timers[i].due < now - 1000) timers[i].due = now + next;
    }
}

// How long a wait may sleep before a timer is due, at most cap.
double sleep_for(double cap)
{
    const double now = now_ms();
    for (std::size_t i = 0; i < timers.size(); ++i)
        if (timer_used[i]) cap = std::min(cap, std::max(0.0, timers[i].due - now));
    return cap;
}

}  // namespace

// One pending DOM event: kind (1 key down, 2 key up, 3 motion, 4 button down,
// 5 button up, 6 quit, 7 focus lost) and four numbers; 0 when none is pending.
EM_JS(int, genv_page_event, (int* out), {
    const q = Module['genvEvents'];
    if (!q || q.length == 0) return 0;
    const e = q.shift();
    for (let i = 0; i < 4; ++i) HEAP32[(out >> 2) + i] = e[i + 1] | 0;
    return e[0];
});

EM_JS(void, genv_page_cursor, (int show), {
    const c = Module['canvas'];
    if (c && c.style) c.style.cursor = show ? "" : "none";
});

EM_JS(void, genv_page_listen, (), {
    if (Module['genvListen']) Module['genvListen']();
});

extern "C" {

int SDL_Init(Uint32 flags)
{
    if (!started) {
        start_ms = emscripten_get_now();
        genv_page_listen();
    }
    started |= flags;
    return 0;
}

Uint32 SDL_WasInit(Uint32 flags) { return started & flags; }

void SDL_Quit(void)
{
    timer_used.fill(false);
    soft_clear_queue();
    soft_close_video();
    started = 0;
}

void SDL_PumpEvents(void)
{
    int v[4];
    while (int kind = genv_page_event(v)) {
        SDL_Event e{};
        switch (kind) {
        case 1:
        case 2:
            // Key symbol, character, modifiers and the page's number for the key's place.
            e.type = kind == 1 ? SDL_KEYDOWN : SDL_KEYUP;
            e.key.state = kind == 1 ? SDL_PRESSED : SDL_RELEASED;
            e.key.keysym.sym = SDLKey(v[0]);
            e.key.keysym.unicode = kind == 1 ? Uint16(v[1]) : 0;  // SDL 1.2 gives no character on release
            e.key.keysym.mod = SDLMod(v[2]);
            e.key.keysym.scancode = Uint8(v[3]);
            break;
        case 3:
            e.type = SDL_MOUSEMOTION;
            e.motion.state = mouse_buttons;
            e.motion.xrel = Sint16(v[0] - mouse_x);
            e.motion.yrel = Sint16(v[1] - mouse_y);
            e.motion.x = Uint16(mouse_x = v[0]);
            e.motion.y = Uint16(mouse_y = v[1]);
            break;
        case 4:
        case 5:
            e.type = kind == 4 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            e.button.state = kind == 4 ? SDL_PRESSED : SDL_RELEASED;
            e.button.button = Uint8(v[0]);
            e.button.x = Uint16(mouse_x = v[1]);
            e.button.y = Uint16(mouse_y = v[2]);
            if (v[0] >= 1 && v[0] <= 8) {
                if (kind == 4) mouse_buttons |= Uint8(SDL_BUTTON(v[0]));
                else mouse_buttons &= Uint8(~SDL_BUTTON(v[0]));
            }
            break;
        case 6:
            e.type = SDL_QUIT;
            break;
        case 7:
            // The page lost the focus: the releases of the keys and buttons held go elsewhere.
            e.type = SDL_ACTIVEEVENT;
            e.active.state = SDL_APPINPUTFOCUS;
            e.active.gain = 0;
            mouse_buttons = 0;
            break;
        default:
            continue;
        }
        soft_post(e);
    }
}

int SDL_PollEvent(SDL_Event* event)
{
    SDL_PumpEvents();
    run_timers();
    web_audio_pump();
    return SDL_PeepEvents(event, 1, SDL_GETEVENT, SDL_ALLEVENTS) > 0;
}

int SDL_WaitEvent(SDL_Event* event)
{
    for (;;) {
        if (SDL_PollEvent(event)) return 1;
        emscripten_sleep(unsigned(sleep_for(10)));
    }
}

int SDL_ShowCursor(int toggle)
{
    const int was = cursor_shown ? SDL_ENABLE : SDL_DISABLE;
    if (toggle >= 0) {
        cursor_shown = toggle != 0;
        genv_page_cursor(cursor_shown);
    }
    return was;
}

// A page cannot move the pointer; as in SDL 1.2 the program sees it move there.
void SDL_WarpMouse(Uint16 x, Uint16 y)
{
    const SDL_Surface* s = SDL_GetVideoSurface();
    if (!s) return;
    const int nx = std::min(int(x), s->w - 1), ny = std::min(int(y), s->h - 1);
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.state = mouse_buttons;
    e.motion.xrel = Sint16(nx - mouse_x);
    e.motion.yrel = Sint16(ny - mouse_y);
    e.motion.x = Uint16(mouse_x = nx);
    e.motion.y = Uint16(mouse_y = ny);
    soft_post(e);
}

Uint8 SDL_GetMouseState(int* x, int* y)
{
    if (x) *x = mouse_x;
    if (y) *y = mouse_y;
    return mouse_buttons;
}

Uint32 SDL_GetTicks(void) { return Uint32(now_ms()); }

// Timers stay due while the program waits here, as SDL's timer thread would run them.
void SDL_Delay(Uint32 ms)
{
    const double end = now_ms() + ms;
    for (;;) {
        run_timers();
        web_audio_pump();
        const double left = end - now_ms();
        if (left <= 0) return;
        emscripten_sleep(unsigned(std::max(0.0, sleep_for(left))));
    }
}

SDL_TimerID SDL_AddTimer(Uint32 interval, SDL_NewTimerCallback callback, void* param)
{
    for (std::size_t i = 0; i < timers.size(); ++i) {
        if (timer_used[i]) continue;
        timer_used[i] = true;
        timers[i].callback = callback;
        timers[i].param = param;
        timers[i].interval = interval;
        timers[i].due = now_ms() + interval;
        return &timers[i];
    }
    return nullptr;
}

int SDL_RemoveTimer(SDL_TimerID id)
{
    for (std::size_t i = 0; i < timers.size(); ++i) {
        if (&timers[i] != id || !timer_used[i]) continue;
        timer_used[i] = false;
        return 1;
    }
    return 0;
}

}  // extern "C"
