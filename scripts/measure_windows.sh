#!/bin/sh
# The animation under wine beside the desktop program, in the same run: ticks
# per second and CPU time per 100 ticks of each, for docs/performance.md. The
# Windows program is built with tools/flip_notes.cpp wrapped round SDL_Flip;
# the desktop one is measured by scripts/measure_running.sh.
#
#   scripts/measure_windows.sh [seconds]     (default 20; needs build/ and build-windows/)
set -eu
seconds=${1:-20}
cd "$(dirname "$0")/.."
[ -e build-windows/lib/libgenv.a ] || ./scripts/windows.sh
cmake --build build -j2 --target lambs_and_wolves wm_close >/dev/null
work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
gxx="x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -D_WIN32_WINNT=0x0A00 -I. -Igenv/soft"
rules=$(ls build-windows/obj/simulation_*.o)
# shellcheck disable=SC2086
$gxx -Wl,--wrap=SDL_Flip -o "$work/measured.exe" tools/flip_notes.cpp $rules build-windows/lib/libgenv.a \
  -static -Wl,--stack,8388608 -lgdi32 -lwinmm
export WINEPREFIX=$work/prefix WINEDEBUG=-all
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -w
[ -n "${GENV_TEST_DISPLAY:-}" ] || . ./scripts/virtual_display.sh

echo "== the desktop program"
./scripts/measure_running.sh "$seconds" build | grep -E "ticks|CPU"
echo "== under wine ($(/usr/lib/wine/wine64 --version))"
DISPLAY=$GENV_TEST_DISPLAY /usr/lib/wine/wine64 "$work/measured.exe" >"$work/out" 2>"$work/notes" &
wine_pid=$!
sleep "$seconds"
window=$(DISPLAY=$GENV_TEST_DISPLAY xdotool search --onlyvisible --class '^measured.exe$' | while read -r w; do
  DISPLAY=$GENV_TEST_DISPLAY xwininfo -id "$w" | grep -q "Width: 500" && echo "$w"; done | head -n 1)
server=$(pgrep -n -f "^/usr/lib/wine/wineserver" || true)
[ -n "$server" ] && echo "wineserver CPU so far: $(awk '{ printf "%.2f s", ($14 + $15) / 100 }' "/proc/$server/stat")"
DISPLAY=$GENV_TEST_DISPLAY build/tests/window/wm_close "$window"
wait "$wine_pid"
echo "status $?, closing text: $(tr -d '\r' <"$work/out" | grep -c Elfogytak)"
tr -d '\r' <"$work/notes"
