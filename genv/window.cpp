// The screen window, and the start and end of SDL and SDL_ttf.
#include "graphics.hpp"
#include "files.hpp"
#include "fonts.hpp"
#include "sdl_limits.hpp"

#include <SDL/SDL.h>
#include <SDL/SDL_ttf.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace genv {

groutput::groutput()
{
    hold_closed_standard_streams();
    // Nothing can be drawn or read without SDL: a program that cannot start it ends here, silently.
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0) std::exit(1);
    SDL_EnableUNICODE(1);
    if (TTF_Init() < 0) std::exit(1);
}

groutput::~groutput()
{
    // SDL owns the display surface; SDL_FreeSurface leaves it alone and SDL_Quit releases it.
    if (surface) SDL_FreeSurface(surface);
    if (font) close_font(font);
    surface = nullptr;
    font = nullptr;
    antialias = false;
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
    return surface != nullptr;
}

void groutput::refresh()
{
    if (surface) SDL_Flip(surface);
}

void groutput::showmouse(bool show)
{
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
}

// Bound in this order during static initialisation: the window starts SDL, which input relies on.
groutput& gout = groutput::instance();
grinput& gin = grinput::instance();

}  // namespace genv
