"""A recording of a real session: the probe (which prints every record it reads)
is used by xdotool on the virtual display with GENV_RECORD set, and closed as a
window manager closes it; the recording, replayed with GENV_SCRIPT and no
display, must give the same records in the same order. Ticks are compared by
their order only: a replay's ticks carry the virtual clock's times.

Usage: record.py <script_probe> <wm_close>
"""
import os
import subprocess
import sys
import tempfile
import time

from xwindow import Program, check, key_for, run_test, test_display


def records(out):
    """The probe's records, with the times of ticks left out."""
    lines = out.splitlines()
    check(lines and lines[0].startswith("main "), "the probe printed %r" % out)
    expected = os.environ.get("GENV_EXPECT_SDL")
    if expected:
        patch = int(lines[0].split()[1])
        check(("classic" if patch < 50 else "compat") == expected,
              "the replay ran on SDL 1.2.%d, the run expects %s" % (patch, expected))
    return ["timer" if line.startswith("timer ") else line for line in lines[1:]]


def main():
    probe, wm_close = map(os.path.abspath, sys.argv[1:3])
    display = test_display()
    # A reader slower than its timer: the ticks it reads come late and fewer than their period gives.
    args = ["--timer", "20", "--slow", "30", "--draw"]
    with tempfile.TemporaryDirectory() as work, key_for(display, "odoubleacute"):
        recording = os.path.join(work, "session.script")
        subprocess.run(["xdotool", "mousemove", "1000", "700"], env=dict(os.environ, DISPLAY=display), check=True)
        with Program(probe, display, env={"GENV_RECORD": recording}, args=args) as p:
            p.find_window()
            p.focus()
            time.sleep(0.3)
            p.key("a", "odoubleacute", "shift+b", "Up", "F3", "Escape", "Delete")
            p.click(30, 40, 1)
            time.sleep(0.2)
            p.click(60, 70, 3)
            p._xdotool("mousemove", "--window", p.window, 90, 20, "mousedown", 1, "mousemove", "--window", p.window,
                       100, 30, "mouseup", 1)
            # A drag out past the left edge: the compatibility layer reports it as 16-bit wrap-round,
            # which the program reads as the edge, and the recording must write that edge.
            p._xdotool("windowmove", "--sync", p.window, 300, 300)
            p._xdotool("mousemove", "--window", p.window, 50, 50, "mousedown", 1, "mousemove", 270, 340, "mouseup", 1)
            p.type("Hi!")
            time.sleep(0.3)
            p.close(wm_close)
            check(p.wait(20) == 0, "the recorded probe ended with %s" % p.status)
            live = records(p.output()[0])
        script = open(recording, encoding="utf-8").read()
        for line in ("down a", "down ő", "down B", "down Up", "up Up", "down F3", "down Escape",
                     "press left 30 40", "release right 60 70", "close"):
            check(line in script.splitlines(), "the recording lacks %r:\n%s" % (line, script))
        check(any(line.startswith("wait ") for line in script.splitlines()), "the recording has no waits")
        check("timer" in live and "key 245" in live and "key 66" in live and "key 33" in live,
              "the session did not reach the probe as typed: %s" % live)

        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "SDL_VIDEODRIVER")}
        env["GENV_SCRIPT"] = recording
        replay = subprocess.run([probe, *args], env=env, cwd=work, capture_output=True, text=True, timeout=60)
        check(replay.returncode == 0 and replay.stderr == "",
              "the replay ended with %d: %s" % (replay.returncode, replay.stderr))
        again = records(replay.stdout)
        if again != live:
            first = next(i for i in range(min(len(live), len(again)) + 1)
                         if i == len(live) or i == len(again) or live[i] != again[i])
            check(False, "the replay differs from the session at record %d: %s instead of %s\nrecording:\n%s"
                  % (first, again[first:first + 5], live[first:first + 5], script))


if __name__ == "__main__":
    run_test(main)
