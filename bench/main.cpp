// Runs the benchmarks off screen and ends with the table of ratios to SDL and SDL_gfx.
#include "bench.hpp"

#include "genv/graphics.hpp"

#include <SDL/SDL.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// genv starts SDL while the program's statics are initialised, before main, so
// the driver must be in the environment before that: a constructor with a
// priority runs ahead of every ordinary static initialiser. The dummy driver's
// screen is a plain 32-bit surface in memory, which keeps the window out of the figures.
__attribute__((constructor(101))) void use_dummy_video()
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
}

// One row of the closing table: genv's benchmark against the floor or the peer
// doing the same work. Both count items; the ratio is genv's time per item over the other's.
struct pair {
    const char* what;
    const char* genv;
    const char* other;
    double goal;
};

const pair pairs[] = {
    {"simulation tick vs SDL", "tick/genv", "tick/sdl", 1.10},
    {"draw_line vs SDL_gfx lineColor, per pixel", "line/genv", "line/sdl_gfx", 1.00},
    {"circle vs SDL_gfx filledCircleColor, per pixel", "circle/genv", "circle/sdl_gfx", 1.00},
    {"box vs SDL_FillRect, sizes 1-233, per pixel", "box/genv", "box/sdl", 1.05},
    {"box(5, 5) vs SDL_FillRect, per box", "box5/genv", "box5/sdl", 1.05},
    {"built-in text vs stringColor, per cell pixel", "text/genv", "text/sdl_gfx", 1.00},
    {"TrueType text vs render + blit, per text", "ttf/genv", "ttf/sdl_ttf", 1.05},
    {"blitfrom vs SDL_BlitSurface, per pixel", "blit/genv", "blit/sdl", 1.05},
    {"blitfrom transparent vs SDL_BlitSurface", "blit_transparent/genv", "blit_transparent/sdl", 1.05},
    {"16 sounds mixed vs SDL_mixer, per frame", "mix16/genv", "mix16/sdl_mixer", 1.00},
};

// Passes everything to the console and keeps each benchmark's median items per
// second (or, without repetitions, its single result).
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    ratio_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            auto ips = r.counters.find("items_per_second");
            if (ips == r.counters.end()) continue;
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                medians[name] = ips->second.value;
            } else if (r.run_type == Run::RT_Iteration) {
                singles[name] = ips->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_table() const
    {
        std::printf("\n%-44s %14s %14s %7s %6s\n", "genv / other, time per item (median)", "genv items/s",
                    "other items/s", "ratio", "goal");
        for (const pair& p : pairs) {
            double g = rate(p.genv), o = rate(p.other);
            if (g <= 0 || o <= 0) continue;  // filtered out or failed
            double ratio = o / g;
            std::printf("%-44s %14.4g %14.4g %7.3f %6.2f %s\n", p.what, g, o, ratio, p.goal,
                        ratio <= p.goal ? "met" : "MISSED");
        }
    }

private:
    double rate(const std::string& name) const
    {
        auto m = medians.find(name);
        if (m != medians.end()) return m->second;
        auto s = singles.find(name);
        return s != singles.end() ? s->second : 0.0;
    }

    std::map<std::string, double> medians;
    std::map<std::string, double> singles;
};

}  // namespace

namespace bench {

genv::canvas& target()
{
    static genv::canvas c(500, 500);
    return c;
}

}  // namespace bench

int main(int argc, char** argv)
{
    char driver[32] = "";
    if (!SDL_VideoDriverName(driver, sizeof driver) || std::strcmp(driver, "dummy") != 0) {
        std::fprintf(stderr, "genv_bench: SDL runs on the '%s' video driver, not on 'dummy'\n", driver);
        return 1;
    }
    if (!genv::gout.open(500, 500)) {
        std::fprintf(stderr, "genv_bench: no 500 x 500 screen surface\n");
        return 1;
    }

    // Medians of nine repetitions, interleaved so that a burst of load elsewhere
    // on the machine falls on both sides of a pair alike, unless the command line
    // says otherwise (later flags win).
    std::vector<char*> args = {argv[0], const_cast<char*>("--benchmark_repetitions=9"),
                               const_cast<char*>("--benchmark_enable_random_interleaving=true"),
                               const_cast<char*>("--benchmark_display_aggregates_only=true")};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table();
    benchmark::Shutdown();
    return 0;
}
