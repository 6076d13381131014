// Start and end, the window's messages as SDL 1.2 events, the clock and the
// timers, on Windows. SDL_WaitEvent blocks in MsgWaitForMultipleObjects until
// a message comes or an event is added (a tick from a timer thread wakes it).
#include "windows.hpp"

#include <windowsx.h>
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

Uint32 started = 0;
HANDLE wake = nullptr;  // set when an event is added, so that a waiting reader looks again
std::chrono::steady_clock::time_point start_time;

int mouse_x = 0, mouse_y = 0;
Uint8 mouse_buttons = 0;
bool cursor_shown = true;
bool cursor_inside = false;

// SDL 1.2's key symbol of a virtual key, 0 when it has none; lp tells right keys from left.
int key_symbol(WPARAM vk, LPARAM lp)
{
    const bool extended = (lp >> 24) & 1;
    if (vk >= 'A' && vk <= 'Z') return int(vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') return int(vk);
    if (vk >= VK_F1 && vk <= VK_F15) return SDLK_F1 + int(vk - VK_F1);
    switch (vk) {
    case VK_BACK: return SDLK_BACKSPACE;
    case VK_TAB: return SDLK_TAB;
    case VK_RETURN: return SDLK_RETURN;
    case VK_ESCAPE: return SDLK_ESCAPE;
    case VK_SPACE: return SDLK_SPACE;
    case VK_DELETE: return SDLK_DELETE;
    case VK_UP: return SDLK_UP;
    case VK_DOWN: return SDLK_DOWN;
    case VK_RIGHT: return SDLK_RIGHT;
    case VK_LEFT: return SDLK_LEFT;
    case VK_INSERT: return SDLK_INSERT;
    case VK_HOME: return SDLK_HOME;
    case VK_END: return SDLK_END;
    case VK_PRIOR: return SDLK_PAGEUP;
    case VK_NEXT: return SDLK_PAGEDOWN;
    case VK_NUMLOCK: return SDLK_NUMLOCK;
    case VK_CAPITAL: return SDLK_CAPSLOCK;
    case VK_SCROLL: return SDLK_SCROLLOCK;
    case VK_SHIFT:
        return MapVirtualKeyW(UINT((lp >> 16) & 0xFF), MAPVK_VSC_TO_VK_EX) == VK_RSHIFT ? SDLK_RSHIFT : SDLK_LSHIFT;
    case VK_CONTROL: return extended ? SDLK_RCTRL : SDLK_LCTRL;
    case VK_MENU: return extended ? SDLK_RALT : SDLK_LALT;
    case VK_LWIN: return SDLK_LSUPER;
    case VK_RWIN: return SDLK_RSUPER;
    case VK_APPS: return SDLK_MENU;
    default: {
        // Punctuation keys: the unshifted ASCII character they type, as SDL's symbols are.
        const UINT c = MapVirtualKeyW(UINT(vk), MAPVK_VK_TO_CHAR) & 0x7FFF;
        return c > 32 && c < 127 ? int(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) : 0;
    }
    }
}

// Keys whose character SDL 1.2 gives itself: the rest take theirs from WM_CHAR.
bool fixed_character(int sym, Uint16& unicode)
{
    switch (sym) {
    case SDLK_BACKSPACE:
    case SDLK_TAB:
    case SDLK_RETURN:
    case SDLK_ESCAPE:
    case SDLK_DELETE: unicode = Uint16(sym); return true;
    default: unicode = 0; return sym >= 256;  // a key without a symbol (ő on some layouts) still types
    }
}

// The modifiers held, as SDL gives them with every key: genv's rule for Ctrl shortcuts reads them.
SDLMod modifiers()
{
    static const struct { int vk, mod; } held[] = {
        {VK_LSHIFT, KMOD_LSHIFT}, {VK_RSHIFT, KMOD_RSHIFT}, {VK_LCONTROL, KMOD_LCTRL},
        {VK_RCONTROL, KMOD_RCTRL}, {VK_LMENU, KMOD_LALT},   {VK_RMENU, KMOD_RALT}};
    int mod = KMOD_NONE;
    for (const auto& h : held)
        if (GetKeyState(h.vk) < 0) mod |= h.mod;
    return SDLMod(mod);
}

void key(bool down, int sym, Uint16 unicode, int scancode)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = SDLKey(sym);
    // A key without a symbol is known by its place, so that its release lets go of it.
    e.key.keysym.scancode = Uint8(scancode);
    e.key.keysym.mod = modifiers();
    e.key.keysym.unicode = down ? unicode : 0;  // SDL 1.2 gives no character on release
    soft_post(e);
}

// The character a key typed: the WM_CHAR messages that TranslateMessage made of
// its WM_KEYDOWN. A surrogate pair makes one character, held in 16 bits as the
// desktop holds every character (the low 16 bits of its code point).
Uint16 typed_character(const MSG& down)
{
    TranslateMessage(&down);
    MSG m;
    unsigned code = 0, high = 0;
    while (PeekMessageW(&m, down.hwnd, WM_CHAR, WM_DEADCHAR, PM_REMOVE)) {
        if (m.message == WM_DEADCHAR) continue;  // an accent waiting for its letter types nothing yet
        const unsigned unit = unsigned(m.wParam) & 0xFFFF;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high = unit;
            continue;
        }
        code = high && unit >= 0xDC00 && unit <= 0xDFFF ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : unit;
        high = 0;
        break;
    }
    return Uint16(code);
}

void mouse_motion(int x, int y)
{
    const SDL_Surface* s = SDL_GetVideoSurface();
    // Positions stay inside the window, as a pointer held by a pressed button can leave it.
    if (s) {
        x = std::clamp(x, 0, std::max(0, s->w - 1));
        y = std::clamp(y, 0, std::max(0, s->h - 1));
    }
    if (x == mouse_x && y == mouse_y) return;  // Windows repeats moves that move nothing
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.state = mouse_buttons;
    e.motion.xrel = Sint16(x - mouse_x);
    e.motion.yrel = Sint16(y - mouse_y);
    e.motion.x = Uint16(mouse_x = x);
    e.motion.y = Uint16(mouse_y = y);
    soft_post(e);
}

void mouse_button(bool down, int button)
{
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.button = Uint8(button);
    e.button.x = Uint16(mouse_x);
    e.button.y = Uint16(mouse_y);
    if (button <= 3) {
        if (down) mouse_buttons |= Uint8(SDL_BUTTON(button));
        else mouse_buttons &= Uint8(~SDL_BUTTON(button));
        if (mouse_buttons) SetCapture(windows_window());
        else ReleaseCapture();
    }
    soft_post(e);
}

// Key messages are handled in the pump, before TranslateMessage, to pair each key with its character.
bool key_message(const MSG& m)
{
    if (m.message != WM_KEYDOWN && m.message != WM_SYSKEYDOWN && m.message != WM_KEYUP && m.message != WM_SYSKEYUP)
        return false;
    const bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
    const int sym = key_symbol(m.wParam, m.lParam);
    if (down && (m.lParam >> 30) & 1) return true;  // SDL 1.2 repeats no key unless asked to, and genv never asks
    Uint16 unicode = 0;
    if (down && !fixed_character(sym, unicode)) unicode = typed_character(m);
    const int scancode = int((m.lParam >> 16) & 0xFF);
    if (sym || unicode || scancode) key(down, sym, unicode, scancode);
    // Alt and F10 open the window's menu; Alt+F4 closes it as a close button does.
    if (m.message == WM_SYSKEYDOWN && m.wParam == VK_F4) DefWindowProcW(m.hwnd, m.message, m.wParam, m.lParam);
    return true;
}

void pump()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (key_message(m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

}  // namespace

LRESULT CALLBACK windows_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_CLOSE: {
        // The close button ends input; the window stays until SDL_Quit.
        SDL_Event e{};
        e.type = SDL_QUIT;
        soft_post(e);
        return 0;
    }
    case WM_PAINT:
        windows_paint();
        return 0;
    case WM_MOUSEMOVE:
        if (!cursor_inside) {
            TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, hwnd, 0};
            TrackMouseEvent(&t);
            cursor_inside = true;
        }
        mouse_motion(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
        return 0;
    case WM_MOUSELEAVE:
        cursor_inside = false;
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: {
        mouse_motion(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
        const bool down = msg == WM_LBUTTONDOWN || msg == WM_MBUTTONDOWN || msg == WM_RBUTTONDOWN;
        const int button = msg <= WM_LBUTTONUP ? SDL_BUTTON_LEFT : msg <= WM_RBUTTONUP ? SDL_BUTTON_RIGHT : SDL_BUTTON_MIDDLE;
        mouse_button(down, button);
        return 0;
    }
    case WM_MOUSEWHEEL: {
        // A wheel turn is a press and release of button 4 (up) or 5 (down), as in SDL 1.2.
        POINT p = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};  // screen coordinates
        ScreenToClient(hwnd, &p);
        mouse_motion(p.x, p.y);
        const int button = GET_WHEEL_DELTA_WPARAM(wp) > 0 ? SDL_BUTTON_WHEELUP : SDL_BUTTON_WHEELDOWN;
        mouse_button(true, button);
        mouse_button(false, button);
        return 0;
    }
    case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT) {
            SetCursor(cursor_shown ? LoadCursor(nullptr, IDC_ARROW) : nullptr);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void platform_wake()
{
    if (wake) SetEvent(wake);
}

struct SDL_TimerRow {
    SDL_NewTimerCallback callback;
    void* param;
    Uint32 interval;
    std::thread thread;
    std::mutex lock;
    std::condition_variable stop_signal;
    bool stop = false;
};

namespace {

// Each timer runs its callback on a thread of its own; the callback's answer is its next interval, 0 stops it.
void run_timer(SDL_TimerRow* t)
{
    using clock = std::chrono::steady_clock;
    auto due = clock::now() + std::chrono::milliseconds(t->interval);
    std::unique_lock<std::mutex> hold(t->lock);
    for (;;) {
        if (t->stop_signal.wait_until(hold, due, [t] { return t->stop; })) return;
        hold.unlock();
        const Uint32 next = t->callback(t->interval, t->param);
        hold.lock();
        if (next == 0 || t->stop) return;
        // Due one interval after the last was due, so that late wake-ups do not add up;
        // a timer more than a second behind (a suspended machine) skips what it missed.
        t->interval = next;
        due += std::chrono::milliseconds(next);
        const auto now = clock::now();
        if (due < now - std::chrono::seconds(1)) due = now + std::chrono::milliseconds(next);
    }
}

constexpr int most_timers = 16;
std::array<SDL_TimerRow*, most_timers> timers{};

void stop_timer(int i)
{
    SDL_TimerRow* t = timers[i];
    {
        std::lock_guard<std::mutex> hold(t->lock);
        t->stop = true;
    }
    t->stop_signal.notify_all();
    if (t->thread.joinable()) t->thread.join();
    delete t;
    timers[i] = nullptr;
}

}  // namespace

extern "C" {

int SDL_Init(Uint32 flags)
{
    // Windows has one video driver here, and dummy: any other named one cannot be had,
    // and the program stops before main as the desktop's SDL makes it stop.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if ((flags & SDL_INIT_VIDEO) && driver && *driver && !windows_headless()) {
        soft_error("No available video device");
        return -1;
    }
    if (!started) {
        start_time = std::chrono::steady_clock::now();
        wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!wake) {
            soft_error("Couldn't create the wake-up event");
            return -1;
        }
        timeBeginPeriod(1);  // timers and SDL_Delay to the millisecond, not to Windows' 15.6 ms
    }
    started |= flags;
    return 0;
}

Uint32 SDL_WasInit(Uint32 flags) { return started & flags; }

void SDL_Quit(void)
{
    if (!started) return;
    for (int i = 0; i < most_timers; ++i)
        if (timers[i]) stop_timer(i);
    windows_close_window();
    soft_close_video();
    soft_clear_queue();
    timeEndPeriod(1);
    CloseHandle(wake);
    wake = nullptr;
    started = 0;
}

void SDL_PumpEvents(void) { pump(); }

int SDL_PollEvent(SDL_Event* event)
{
    pump();
    return SDL_PeepEvents(event, 1, SDL_GETEVENT, SDL_ALLEVENTS) > 0;
}

int SDL_WaitEvent(SDL_Event* event)
{
    if (!wake) return 0;
    for (;;) {
        if (SDL_PollEvent(event)) return 1;
        // Wakes for a new message or an added event; an event added since the look above has set wake already.
        MsgWaitForMultipleObjectsEx(1, &wake, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

int SDL_ShowCursor(int toggle)
{
    const int was = cursor_shown ? SDL_ENABLE : SDL_DISABLE;
    if (toggle >= 0) {
        cursor_shown = toggle != 0;
        if (cursor_inside) SetCursor(cursor_shown ? LoadCursor(nullptr, IDC_ARROW) : nullptr);
    }
    return was;
}

// The pointer moves there, and the program sees it move, as in SDL 1.2.
void SDL_WarpMouse(Uint16 x, Uint16 y)
{
    const SDL_Surface* s = SDL_GetVideoSurface();
    if (!s) return;
    const int nx = std::min(int(x), s->w - 1), ny = std::min(int(y), s->h - 1);
    if (HWND w = windows_window()) {
        POINT p = {nx, ny};
        ClientToScreen(w, &p);
        SetCursorPos(p.x, p.y);
    }
    mouse_motion(nx, ny);
}

Uint8 SDL_GetMouseState(int* x, int* y)
{
    if (x) *x = mouse_x;
    if (y) *y = mouse_y;
    return mouse_buttons;
}

Uint32 SDL_GetTicks(void)
{
    using namespace std::chrono;
    return Uint32(duration_cast<milliseconds>(steady_clock::now() - start_time).count());
}

void SDL_Delay(Uint32 ms) { Sleep(ms); }

SDL_TimerID SDL_AddTimer(Uint32 interval, SDL_NewTimerCallback callback, void* param)
{
    for (int i = 0; i < most_timers; ++i) {
        if (timers[i]) continue;
        auto* t = new (std::nothrow) SDL_TimerRow;
        if (!t) return nullptr;
        t->callback = callback;
        t->param = param;
        t->interval = interval;
        try {
            t->thread = std::thread(run_timer, t);
        } catch (...) {
            delete t;
            return nullptr;
        }
        timers[i] = t;
        return t;
    }
    return nullptr;
}

int SDL_RemoveTimer(SDL_TimerID id)
{
    for (int i = 0; i < most_timers; ++i) {
        if (!id || timers[i] != id) continue;
        stop_timer(i);
        return 1;
    }
    return 0;
}

}  // extern "C"
