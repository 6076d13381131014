// Which SDL 1.2 the tests run on: the classic library (1.2.15) or the
// compatibility layer on SDL2 (1.2.50 and later). The two differ only where the
// platform decides (run-length encoding, how a warped pointer is clamped).
#ifndef GENV_TESTS_SDL_FLAVOUR_HPP
#define GENV_TESTS_SDL_FLAVOUR_HPP

#include <SDL/SDL.h>

inline bool classic_sdl()
{
    return SDL_Linked_Version()->patch < 50;
}

#endif
