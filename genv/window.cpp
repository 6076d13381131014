// The screen window, and the start and end of SDL and SDL_ttf.
#include "graphics.hpp"
#include "files.hpp"
#include "fonts.hpp"
#include "script.hpp"
#include "sdl_limits.hpp"
#include "signals.hpp"

#include <SDL/SDL.h>
#include <SDL/SDL_ttf.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef GENV_X11
#include <SDL/SDL_syswm.h>
#include <unistd.h>
#endif

namespace genv {

namespace {

// SDL 1.2 hands X the caption in the C locale's characters, in which classic SDL
// drops every letter past ASCII and the compatibility layer garbles them, and
// neither sets the UTF-8 name that window managers (and xdotool) read: genv
// names the window itself, in UTF-8. Before the window exists there is nothing to name.
void name_window(const char* caption)
{
#ifdef GENV_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11) return;
    const auto& x = info.info.x11;
    // Classic SDL draws in a window inside the managed one; the compatibility layer's window is the managed one.
    const Window named = x.wmwindow ? x.wmwindow : x.window;
    if (!x.display || !named) return;
    if (x.lock_func) x.lock_func();
    const Atom utf8 = XInternAtom(x.display, "UTF8_STRING", False);
    const auto bytes = reinterpret_cast<const unsigned char*>(caption);
    const int n = int(std::strlen(caption));
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"})
        XChangeProperty(x.display, named, XInternAtom(x.display, name, False), utf8, 8, PropModeReplace, bytes, n);
    XFlush(x.display);
    if (x.unlock_func) x.unlock_func();
#else
    (void)caption;
#endif
}

#ifdef GENV_X11
// Xlib ends the program when its connection to the display breaks (the server ended: a
// logout, a virtual display stopped), through exit, whose teardown then calls SDL; the
// compatibility layer's SDL2 waits there on the dead connection for ever, at full speed.
// genv ends the program itself, with the status classic SDL gives, and runs no teardown.
int display_lost(Display* display)
{
    std::fprintf(stderr, "genv: the display %s went away; the program ends\n", DisplayString(display));
    std::fflush(nullptr);  // what the program wrote is kept, as exit would keep it
    _exit(1);
}

// Once the window's display is known: SDL sets its own handler while it starts and opens a window.
void end_when_display_lost()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return;
    XSetIOErrorHandler(display_lost);
}
#endif

// Starts SDL's timer and video. Finding no display, classic SDL 1.2 would draw
// in the terminal as coloured letters (aalib, caca), taking it over, and SDL2
// under the compatibility layer would draw nowhere (its offscreen driver): unless
// SDL_VIDEODRIVER asks for a driver, only graphic ones are taken.
bool start_sdl()
{
    const Uint32 parts = SDL_INIT_TIMER | SDL_INIT_VIDEO;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (asked && *asked) return SDL_Init(parts) == 0;
#if defined(__unix__) && !defined(__EMSCRIPTEN__)
    if (SDL_Linked_Version()->patch >= 50) {
        // The layer starts only once: SDL2 picks its driver, and an offscreen one is refused.
        // Where Wayland cannot be reached its library would print an error of its own, so X
        // or the console is named instead.
        const bool wayland = std::getenv("WAYLAND_DISPLAY") || std::getenv("XDG_RUNTIME_DIR");
        if (!wayland) setenv("SDL_VIDEODRIVER", std::getenv("DISPLAY") ? "x11" : "kmsdrm", 1);
        const bool started = SDL_Init(parts) == 0;
        if (!wayland) unsetenv("SDL_VIDEODRIVER");
        char driver[32] = "";
        if (started && SDL_VideoDriverName(driver, sizeof driver) && std::strcmp(driver, "offscreen") != 0) return true;
        if (started) SDL_Quit();
        SDL_SetError("No available video device");
        return false;
    }
    // Classic SDL's graphic drivers, in its own order.
    static const char* const graphic[] = {"x11",      "dga",   "nanox", "qtopia", "wscons", "fbcon",
                                          "directfb", "ps2gs", "ps3",   "ggi",    "vgl",    "svgalib"};
    for (const char* driver : graphic) {
        setenv("SDL_VIDEODRIVER", driver, 1);
        const bool started = SDL_Init(parts) == 0;
        unsetenv("SDL_VIDEODRIVER");
        if (started) return true;
    }
    return false;
#else
    return SDL_Init(parts) == 0;
#endif
}

}  // namespace

groutput::groutput()
{
    hold_closed_standard_streams();
    // Before SDL starts: a scripted run picks its video driver.
    start_script_and_record();
    // Nothing can be drawn or read without SDL: a program that cannot start it ends here,
    // with one line on standard error (standard output is the program's own).
    if (!start_sdl()) {
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        const char* display = std::getenv("DISPLAY");
        if (asked && *asked)
            std::fprintf(stderr, "genv: cannot start SDL with SDL_VIDEODRIVER=%s: %s\n", asked, SDL_GetError());
        else if (!(display && *display) && !std::getenv("WAYLAND_DISPLAY"))
            std::fprintf(stderr, "genv: cannot open a window: no display (DISPLAY is not set)\n");
        else
            std::fprintf(stderr, "genv: cannot open a window on display %s: %s\n", display ? display : "", SDL_GetError());
        std::exit(1);
    }
    take_quit_signals();
    SDL_EnableUNICODE(1);
    // Without a real pointer, classic SDL draws its own into the window's pixels, where
    // the program's drawing meets it: a scripted run's pictures are the program's alone.
    if (scripted()) SDL_ShowCursor(SDL_DISABLE);
    if (TTF_Init() < 0) {
        std::fprintf(stderr, "genv: cannot start SDL_ttf: %s\n", SDL_GetError());
        std::exit(1);
    }
}

groutput::~groutput()
{
    // SDL owns the display surface; SDL_FreeSurface leaves it alone and SDL_Quit releases it.
    if (surface) SDL_FreeSurface(surface);
    if (font) close_font(font);
    surface = nullptr;
    font = nullptr;
    antialias = false;
    give_back_quit_signals();
    SDL_Quit();
    TTF_Quit();
}

groutput& groutput::instance()
{
    static groutput single_inst;
    return single_inst;
}

bool groutput::open(unsigned width, unsigned height, bool fullscreen)
{
    Uint32 flags = SDL_HWSURFACE | SDL_DOUBLEBUF;
    if (fullscreen) flags |= SDL_FULLSCREEN;
    // An earlier display surface belongs to SDL, which reuses or frees it itself.
    // A mode wider than a 16-bit pitch holds would get a pitch wrapped round to
    // another row length: refused, like any size that canvas::open refuses.
    surface = addressable(width, height) ? SDL_SetVideoMode(int(width), int(height), 32, flags) : nullptr;
    pen_x = int(width / 2);
    pen_y = int(height / 2);
    // A caption set before the window existed, or set again by SDL on the new mode; a window
    // never given one takes the program's name, as the system shows the program.
    char* caption = nullptr;
    SDL_WM_GetCaption(&caption, nullptr);
    if (surface && caption) name_window(caption);
    if (surface && !caption) set_title(program_name());
#ifdef GENV_X11
    if (surface) end_when_display_lost();
#endif
    return surface != nullptr;
}

void groutput::refresh()
{
    if (!surface) return;
    // Taken before the flip, which may hand over another buffer.
    if (scripted()) script_shown(surface);
    SDL_Flip(surface);
}

void groutput::showmouse(bool show)
{
    if (scripted()) return;
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void groutput::movemouse(int x, int y)
{
    // Past 16 signed bits a position would wrap round to the other side: each
    // is held to 0..32767, and SDL then keeps the pointer on the window.
    const auto held = [](int v) { return Uint16(std::clamp(v, 0, max_position)); };
    SDL_WarpMouse(held(x), held(y));
}

void groutput::set_title(const std::string& title)
{
    // An X server ends the program on a caption longer than it takes in one request; every
    // server takes 16 KiB, and a caption of 4 KiB, even converted for the window manager,
    // stays below. A longer one is cut at the start of the character that crosses the limit.
    char caption[max_title + 1];
    std::size_t n = std::min(std::strlen(title.c_str()), max_title);
    if (n == max_title)
        while (n > 0 && (static_cast<unsigned char>(title[n]) & 0xC0) == 0x80) --n;
    std::memcpy(caption, title.data(), n);
    caption[n] = '\0';
    SDL_WM_SetCaption(caption, nullptr);
    name_window(caption);
}

// Bound in this order during static initialisation: the window starts SDL, which input relies on.
groutput& gout = groutput::instance();
grinput& gin = grinput::instance();

}  // namespace genv
