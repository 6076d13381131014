"""A program that cannot open a window ends at start-up with status 1, nothing
on standard output and one line on standard error that names the cause: a
video driver SDL does not know, no display at all, a display that is not there.
Without a display it must not fall back to drawing in the terminal (classic
SDL's text-mode drivers) or nowhere (SDL2's offscreen driver).

Usage: no_video.py <program>
"""
import os
import subprocess
import sys

from xwindow import Failure, check, run_test

UNUSED_DISPLAY = ":4711"


def loaded_sdl(program, env):
    """Which SDL 1.2 the program would load with env: "compat" when the library
    it resolves is the layer on SDL2 (which loads SDL2 only once it runs)."""
    r = subprocess.run([program], env=dict(env, LD_TRACE_LOADED_OBJECTS="1"), capture_output=True, text=True)
    paths = [line.split("=>")[1].split()[0] for line in r.stdout.splitlines() if "libSDL-1.2.so" in line]
    check(len(paths) == 1, "the program loads no SDL 1.2: %s" % r.stdout)
    with open(paths[0], "rb") as f:
        return "compat" if b"SDL12COMPAT" in f.read() else "classic"


def main():
    program = sys.argv[1]
    base = {k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR")}
    base["TERM"] = "xterm"  # where a text-mode driver would draw
    expected = os.environ.get("GENV_EXPECT_SDL")
    if expected:
        check(loaded_sdl(program, base) == expected, "the run expects the %s SDL 1.2" % expected)
    cases = [
        # (what is set, the text the line must hold)
        ({"SDL_VIDEODRIVER": "nosuchdriver", "DISPLAY": os.environ.get("GENV_TEST_DISPLAY", ":0")},
         "SDL_VIDEODRIVER=nosuchdriver"),
        ({}, "DISPLAY is not set"),
        ({"DISPLAY": UNUSED_DISPLAY}, UNUSED_DISPLAY),
    ]
    for extra, cause in cases:
        try:
            r = subprocess.run([program], env=dict(base, **extra), stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure("with %r the program ran on without a window" % extra)
        lines = r.stderr.decode(errors="replace").splitlines()
        check(r.returncode == 1 and r.stdout == b"" and len(lines) == 1 and cause in lines[0],
              "with %r: status %d, stdout %r, stderr %r; expected status 1, no output and one line naming %r"
              % (extra, r.returncode, r.stdout[:200], r.stderr[:300], cause))


if __name__ == "__main__":
    run_test(main)
