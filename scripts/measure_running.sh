#!/bin/sh
# Measures the running animation under a fresh virtual X display: ticks
# delivered per second (the timer asks for 25), whether they drift from the
# 40 ms schedule, and the CPU time the program spends per 100 ticks.
#
#   scripts/measure_running.sh [seconds] [build dir]     (defaults: 20, build)
#
# The program prints nothing per tick, but shows every tick's frame with one
# SDL_Flip, so ticks are counted there: a small preloaded library, built here,
# passes each SDL_Flip on to SDL and then notes the wall clock and the process's
# CPU clock (all its threads, the timer thread included). The first flip shows
# the start positions, before any timer event, and is left out. The window is
# closed at the end the way a window manager does (WM_DELETE_WINDOW through
# tests/window/wm_close) or, where that tool is not built, with SIGTERM, which
# SDL turns into a quit as well; either way the program ends normally and the
# library writes its notes.
set -eu

seconds=${1:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${2:-$root/build}" && pwd)
program=$build/simulation/lambs_and_wolves
closer=$build/tests/window/wm_close
[ -x "$program" ] || { echo "no program at $program: build it first" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

cat >"$work/flips.c" <<'EOF'
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Room for over an hour of ticks; the notes are written once, at exit. */
#define ROOM 100000
static double wall[ROOM], cpu[ROOM];
static int flips;

static double clock_now(clockid_t id)
{
    struct timespec t;
    clock_gettime(id, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

int SDL_Flip(SDL_Surface* screen)
{
    static int (*real)(SDL_Surface*);
    if (!real) real = (int (*)(SDL_Surface*))dlsym(RTLD_NEXT, "SDL_Flip");
    int result = real(screen);
    if (flips == 0) {
        /* The window manager's window of the program, for the close request. */
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        FILE* f = fopen(getenv("FLIPS_WINDOW"), "w");
        if (f && SDL_GetWMInfo(&info) > 0) fprintf(f, "0x%lx\n", (unsigned long)info.info.x11.wmwindow);
        if (f) fclose(f);
    }
    if (flips < ROOM) {
        wall[flips] = clock_now(CLOCK_MONOTONIC);
        cpu[flips] = clock_now(CLOCK_PROCESS_CPUTIME_ID);
        ++flips;
    }
    return result;
}

__attribute__((destructor)) static void write_notes(void)
{
    FILE* f = fopen(getenv("FLIPS_LOG"), "w");
    if (!f) return;
    for (int i = 0; i < flips; ++i) fprintf(f, "%.6f %.6f\n", wall[i], cpu[i]);
    fclose(f);
}
EOF
cc -O2 -shared -fPIC -o "$work/flips.so" "$work/flips.c" $(pkg-config --cflags sdl) -ldl

# A display of our own; -noreset keeps the server up when its last client leaves.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -noreset -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
display=:$(cat "$work/display")

# Clock ticks of a process so far, user and system.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

xvfb_before=$(cpu_ticks "$xvfb_pid")
DISPLAY=$display LD_PRELOAD=$work/flips.so FLIPS_LOG=$work/flips FLIPS_WINDOW=$work/window \
    "$program" >"$work/out" 2>"$work/err" &
program_pid=$!

ended_early=no
end=$(( $(date +%s) + seconds ))
while [ "$(date +%s)" -lt "$end" ]; do
    if ! kill -0 "$program_pid" 2>/dev/null; then ended_early=yes; break; fi
    sleep 0.2
done

closed_by=
if [ "$ended_early" = no ]; then
    if [ -x "$closer" ] && [ -s "$work/window" ] && DISPLAY=$display "$closer" "$(cat "$work/window")"; then
        closed_by=WM_DELETE_WINDOW
    else
        kill -TERM "$program_pid"
        closed_by=SIGTERM
    fi
fi
status=0
wait "$program_pid" || status=$?
program_pid=
xvfb_after=$(cpu_ticks "$xvfb_pid")

echo "program:        $program"
echo "machine:        $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$ended_early" = yes ]; then
    echo "ended:          by itself before $seconds s (the lambs ran out), status $status"
else
    echo "ended:          closed with ${closed_by} after $seconds s, status $status"
fi
grep -q "Elfogytak a baranyok" "$work/out" || echo "warning: the closing text is missing" >&2
[ -s "$work/flips" ] || { echo "no ticks were noted" >&2; exit 1; }

python3 - "$work/flips" "$(( xvfb_after - xvfb_before ))" "$(getconf CLK_TCK)" <<'EOF'
import statistics
import sys

rows = [tuple(map(float, line.split())) for line in open(sys.argv[1])]
xvfb_cpu = int(sys.argv[2]) / int(sys.argv[3])
# Flip 0 shows the start positions; ticks are the flips after it.
ticks = rows[1:]
if len(ticks) < 3:
    sys.exit("too few ticks to measure")
wall = [w for w, _ in ticks]
cpu = [c for _, c in ticks]
n = len(ticks) - 1  # intervals between the first and the last tick
span = wall[-1] - wall[0]
rate = n / span
gaps = [(b - a) * 1000 for a, b in zip(wall, wall[1:])]
half = len(wall) // 2
first = half / (wall[half] - wall[0])
second = (len(wall) - 1 - half) / (wall[-1] - wall[half])
# Against the 40 ms schedule that started at the first tick: a steady lag or
# lead means drift, a bounded wobble does not.
lag = [(w - wall[0] - i * 0.040) * 1000 for i, w in enumerate(wall)]
print(f"ticks:          {len(ticks)} in {span:.2f} s")
print(f"ticks/s:        {rate:.3f} (goal 25 +- 0.5); first half {first:.3f}, second half {second:.3f}")
print(f"interval ms:    min {min(gaps):.1f}, median {statistics.median(gaps):.1f}, max {max(gaps):.1f}")
print(f"vs schedule ms: {lag[-1]:+.1f} at the end (range {min(lag):+.1f} to {max(lag):+.1f})")
print(f"CPU s/100 ticks: {(cpu[-1] - cpu[0]) / n * 100:.4f} (program, all threads)")
print(f"Xvfb CPU s/100 ticks: {xvfb_cpu / n * 100:.4f} (whole run, start-up included)")
EOF
