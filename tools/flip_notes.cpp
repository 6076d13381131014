// Linked into a Windows build of the animation (-Wl,--wrap=SDL_Flip) by
// scripts/measure_windows.sh: notes each frame's wall clock and the process's
// CPU time (all its threads), and prints at exit the ticks per second and the
// CPU time per 100 ticks between the first tick and the last, as
// scripts/measure_running.sh does for the desktop program.
#include <SDL/SDL.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

extern "C" int __real_SDL_Flip(SDL_Surface* screen);

namespace {

int flips = 0;
double first_wall, last_wall, first_cpu, last_cpu;

double seconds(const FILETIME& t) { return (double(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7; }

double cpu_now()
{
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    return seconds(kernel) + seconds(user);
}

double wall_now()
{
    LARGE_INTEGER now, rate;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&rate);
    return double(now.QuadPart) / double(rate.QuadPart);
}

void report()
{
    const int ticks = flips - 1;  // the first flip shows the start positions
    if (ticks < 3) return;
    const double span = last_wall - first_wall;
    std::fprintf(stderr, "ticks: %d in %.2f s\nticks/s: %.3f\nCPU s/100 ticks: %.4f\n", ticks, span,
                 (ticks - 1) / span, (last_cpu - first_cpu) / (ticks - 1) * 100);
}

}  // namespace

extern "C" int __wrap_SDL_Flip(SDL_Surface* screen)
{
    const int r = __real_SDL_Flip(screen);
    const double w = wall_now(), c = cpu_now();
    if (flips == 1) {
        first_wall = w;
        first_cpu = c;
        std::atexit(report);
    }
    last_wall = w;
    last_cpu = c;
    ++flips;
    return r;
}
