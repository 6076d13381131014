// Reaching main means SDL and SDL_ttf started; this program only says so.
#include "genv/graphics.hpp"

#include <cstdio>

int main()
{
    genv::gout << genv::refresh;
    std::printf("main ran\n");
    return 0;
}
