// The window's surface and caption for the platforms without SDL; the platform
// makes the window and shows each frame with one write per SDL_Flip.
#include "soft.hpp"

#include <cstdlib>
#include <cstring>

namespace {

SDL_Surface* screen = nullptr;
// SDL gives no caption until one is set, then the one set, "" included. Held
// on the C heap, as SDL holds it: setting a caption asks nothing of C++'s allocator.
char* caption = nullptr;

}  // namespace

extern "C" {

SDL_Surface* SDL_SetVideoMode(int width, int height, int, Uint32 flags)
{
    if (screen && (screen->w != width || screen->h != height)) soft_close_video();
    if (!screen) screen = soft_make_surface(SDL_HWSURFACE, width, height, 0);
    if (!screen) return nullptr;
    if (!platform_window(width, height)) {
        soft_close_video();
        return nullptr;
    }
    screen->flags = SDL_HWSURFACE | (flags & (SDL_DOUBLEBUF | SDL_FULLSCREEN));
    return screen;
}

SDL_Surface* SDL_GetVideoSurface(void) { return screen; }

int SDL_Flip(SDL_Surface* s)
{
    if (!s || s != screen) return -1;
    platform_show(s);
    return 0;
}

void SDL_WM_SetCaption(const char* title, const char*)
{
    if (!title) title = "";
    const std::size_t n = std::strlen(title) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (!copy) return;  // short of memory: the caption stays as it was
    std::memcpy(copy, title, n);
    std::free(caption);
    caption = copy;
    platform_title(caption);
}

void SDL_WM_GetCaption(char** title, char** icon)
{
    if (title) *title = caption;
    if (icon) *icon = nullptr;
}

}  // extern "C"

void soft_close_video()
{
    SDL_Surface* old = screen;
    screen = nullptr;
    soft_free_surface(old);
    std::free(caption);
    caption = nullptr;
}
