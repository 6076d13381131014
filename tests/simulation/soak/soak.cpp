// Ticks of the herd rules with drawing on a 500 x 500 window, the herds made
// anew whenever the lambs run out, so that every tick counted moves animals.
// Fails when resident memory grows by more than the slack from tick 100 on.
// Usage: soak [ticks, default 10000]
#include "allatok.hpp"

#include "genv/graphics.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Growth allowed between tick 100 and the end. The heap may settle a few more
// pages while herds are made anew at other addresses; a leak of about 100 bytes
// a tick or more (one lost 500 x 500 surface is 1 MB) exceeds it over 10,000 ticks.
constexpr long slack_kib = 1024;

// VmRSS from /proc/self/status, in KiB; -1 if it cannot be read.
long resident_kib()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kib;
}

void new_herds()
{
    baranyok.clear();
    farkasok.clear();
    for (int i = 1; i <= 49; ++i) baranyok.push_back(barany());
    for (int i = 1; i <= 19; ++i) farkasok.push_back(farkas());
}

}  // namespace

int main(int argc, char** argv)
{
    const long ticks = argc > 1 ? std::atol(argv[1]) : 10000;
    if (ticks < 1) {
        std::fprintf(stderr, "soak: ticks must be a positive number\n");
        return 2;
    }
    std::srand(20240611);
    if (!genv::gout.open(500, 500, false)) {
        std::fprintf(stderr, "soak: the 500 x 500 window could not be opened\n");
        return 1;
    }

    new_herds();
    long runs = 1, at_100 = -1;
    for (long t = 1; t <= ticks;) {
        if (!lepes()) {
            new_herds();  // the lambs ran out: this tick moved no lamb, so it does not count
            ++runs;
            continue;
        }
        genv::gout << genv::refresh;
        if (t == 100) at_100 = resident_kib();
        ++t;
    }
    const long at_end = resident_kib();

    std::printf("soak: %ld ticks in %ld runs; VmRSS %ld KiB after tick 100, %ld KiB at the end\n", ticks, runs,
                at_100, at_end);
    if (ticks >= 100) {
        if (at_100 < 0 || at_end < 0) {
            std::fprintf(stderr, "soak: VmRSS could not be read from /proc/self/status\n");
            return 1;
        }
        if (at_end - at_100 > slack_kib) {
            std::fprintf(stderr, "soak: resident memory grew by %ld KiB, more than %ld KiB\n", at_end - at_100,
                         slack_kib);
            return 1;
        }
    }
    return 0;
}
