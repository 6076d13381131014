#!/bin/sh
# Makes the pictures in docs/: each program saves its own window with genv's
# save (the README's first program by a scripted run's shot), and a BMP is
# converted to PNG. Makes the sprite example's examples/fish.png first, its
# black background made transparent. Needs a built tree (cmake --build build)
# and Xvfb and xdotool (scripts/setup.sh installs them).
set -eu
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build}" && pwd)
docs=$(pwd)/docs
work=$(mktemp -d)
xvfb=""
trap 'rm -rf "$work"; [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true' EXIT

SDL_VIDEODRIVER=dummy "$bin/tools/fish_sprite" "$work/fish.bmp"
python3 tools/bmp2png.py --transparent-black "$work/fish.bmp" examples/fish.png
SDL_VIDEODRIVER=dummy "$bin/tools/font_sheet" "$work/font.bmp"
SDL_VIDEODRIVER=dummy "$bin/tools/animation_picture" "$work/animation.bmp" 60
# The README's first program, as a reader builds it, shot from a script.
awk '/^```cpp/ {f = 1; next} /^```/ {if (f) exit} f' README.md >"$work/first.cpp"
# shellcheck disable=SC2046
g++ -std=c++20 -I. "$work/first.cpp" "$bin/genv/libgenv.a" $(pkg-config --cflags --libs sdl SDL_ttf x11) -o "$work/first"
printf 'wait 100\nshot %s\n' "$work/first.bmp" >"$work/first.script"
GENV_SCRIPT="$work/first.script" "$work/first"

n=140
while [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 800x600x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
export DISPLAY=":$n"

# Starts an example in the work folder, lets it run, presses its save key, then Escape.
shoot() {
    (cd "$work" && SDL_VIDEO_X11_WMCLASS="pic_$1" "$bin/examples/example_$1" >/dev/null 2>&1) &
    pid=$!
    win=$(xdotool search --sync --class "pic_$1" | head -n 1)
    sleep "$3"
    xdotool mousemove --window "$win" 150 120 click 1
    # shellcheck disable=SC2086
    xdotool key --window "$win" $2
    sleep 0.5
    xdotool key --window "$win" Escape 2>/dev/null || true
    wait "$pid" || true
}
shoot text s 1
shoot input "odoubleacute F2" 1.5
shoot sprite space 2
# The game saves a PNG of its own.
shoot game "space F2" 1
cp "$work/game.png" "$docs/game.png"

for name in first font animation text input sprite; do
    python3 tools/bmp2png.py "$work/$name.bmp" "$docs/$name.png"
done
echo "pictures written to docs/"
