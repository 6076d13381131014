#!/bin/sh
# Instructions per item of each pair, counted by callgrind: the same table as
# the timed run, free of the noise that other work on the machine adds to
# times, but blind to what instructions cost (cache misses, mispredicted
# branches, memory bandwidth).
#
#   bench/instructions.sh [build dir]     (default: build-bench)
#
# Each benchmark's cost is what its own loop spends in the calls that do the
# work (genv's operations on one side, SDL's or SDL_gfx's on the other),
# divided by the number of those calls; both sides loop over the same inputs.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
out=$(mktemp)
trap 'rm -f "$out" "$out.tree"' EXIT

valgrind --tool=callgrind --callgrind-out-file="$out" "$build/bench/genv_bench" \
    --benchmark_repetitions=1 --benchmark_min_time=0.01 --benchmark_enable_random_interleaving=false \
    >/dev/null 2>&1
callgrind_annotate --threshold=100 --inclusive=yes --tree=calling "$out" >"$out.tree" 2>/dev/null
python3 - "$out.tree" <<'PY'
import re
import sys

# caller -> {callee: (instructions, calls)}
calls = {}
caller = None
for line in open(sys.argv[1]):
    m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+([*>])\s+\S*?:(.*?)(?: \(([\d,]+)x\))? \[", line)
    if not m:
        continue
    cost, kind, name, count = m.groups()
    name = re.sub(r"\(anonymous namespace\)::|\(.*$", "", name)
    if kind == "*":
        caller = name
        calls.setdefault(caller, {})
    elif caller is not None and count:
        ir, n = calls[caller].get(name, (0, 0))
        calls[caller][name] = (ir + int(cost.replace(",", "")), n + int(count.replace(",", "")))

def per_call(caller, callees):
    """Instructions per call of the first callee, all callees counted."""
    work = calls.get(caller, {})
    n = work.get(callees[0], (0, 0))[1]
    return sum(work.get(c, (0, 0))[0] for c in callees) / n if n else 0.0

# what, genv side, other side, items per call genv : other, goal
pairs = [
    ("simulation tick vs SDL", ("tick_genv", ["lepes"]), ("tick_sdl", ["sdl_tick"]), 1.0, 1.10),
    ("draw_line vs SDL_gfx lineColor, per pixel", ("line_genv", ["genv::canvas::draw_line", "genv::canvas::move_point"]),
     ("line_gfx", ["lineColor"]), 1.0, 1.00),
    ("box vs SDL_FillRect, sizes 1-233, per pixel", ("box_genv", ["genv::canvas::draw_box", "genv::canvas::move_point"]),
     ("box_sdl", ["SDL_FillRect"]), 1.0, 1.05),
    ("box(5, 5) vs SDL_FillRect, per box", ("box5_genv", ["genv::canvas::draw_box", "genv::canvas::move_point"]),
     ("box5_sdl", ["SDL_FillRect"]), 1.0, 1.05),
    ("built-in text vs stringColor, per cell pixel", ("text_genv", ["genv::canvas::draw_text", "genv::canvas::move_point"]),
     ("text_gfx", ["stringColor"]), 136 / 64, 1.00),
    ("TrueType text vs render + blit, per text", ("ttf_genv", ["genv::canvas::draw_text", "genv::canvas::move_point"]),
     ("ttf_sdl", ["TTF_RenderUTF8_Blended", "SDL_UpperBlit", "SDL_FreeSurface"]), 1.0, 1.05),
    ("blitfrom vs SDL_BlitSurface, per pixel", ("blit_opaque_genv", ["genv::canvas::blitfrom"]),
     ("blit_opaque_sdl", ["SDL_UpperBlit"]), 1.0, 1.05),
    ("blitfrom transparent vs SDL_BlitSurface", ("blit_transparent_genv", ["genv::canvas::blitfrom"]),
     ("blit_transparent_sdl", ["SDL_UpperBlit"]), 1.0, 1.05),
]
print(f"{'genv / other, instructions per item':44} {'genv/call':>11} {'other/call':>11} {'ratio':>7} {'goal':>6}")
for what, (gc, gw), (oc, ow), scale, goal in pairs:
    g, o = per_call(gc, gw), per_call(oc, ow)
    if not g or not o:
        print(f"{what:44} not found")
        continue
    ratio = g / o / scale
    print(f"{what:44} {g:11.0f} {o:11.0f} {ratio:7.3f} {goal:6.2f} {'met' if ratio <= goal else 'MISSED'}")
PY
