// SDL alone, started and stopped as genv starts and stops it: what memcheck
// finds lost here is the libraries' own, not genv's.
#include <SDL/SDL.h>

int main()
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
        return 1;
    SDL_Surface* screen = SDL_SetVideoMode(200, 100, 32, SDL_SWSURFACE);
    SDL_Quit();
    return screen ? 0 : 2;
}
