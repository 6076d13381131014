"""A storm of key presses, mouse moves and clicks from several xdotool
processes at once: the animation goes on through it, and a close request sent
while it still rages ends the run promptly and normally (on the compatibility
layer, when its event pump holds the program, once the flood is stopped).

Usage: flood.py <program> <wm_close>
"""
import os
import subprocess
import sys
import threading
import time

from xwindow import Program, check, key_for, run_test, test_display

CLOSING_TEXT = "\n      Elfogytak a baranyok!\n"
# The shortest of 300 seeded runs lasted 292 ticks, nearly 12 s: the flood and the
# close, at most 8 s into it, come well before any run can end by itself.
FLOOD_BEFORE_CLOSE = 3.0
MIN_SHOTS = 8
WATCH_AT_MOST = 8.0
PROMPT_END = 10
# How long the picture may stand still. On the compatibility layer one
# SDL_WaitEvent can take over 2 s in this flood: SDL2's X11 event pump reads
# until the connection is empty, which it never is while events come faster
# than a loaded machine lets it read them. A program of SDL alone (a timer, a
# flip per tick) stands still as long there, and not at all on classic SDL.
LONGEST_STILL = {"classic": 2.0, "compat": 4.0}
STARTS_WITHIN = 20

KEYS_A = ["a", "q", "Escape", "Return", "space", "Left", "Up", "F1", "F12", "BackSpace"] * 40
KEYS_B = ["x", "1", "Tab", "Delete", "Home", "Next", "odiaeresis", "Right", "Down", "F5"] * 40


def moves(window):
    args = []
    for i in range(300):
        args += ["mousemove", "--window", window, i * 37 % 500, i * 91 % 500]
    return args, {"moves": 300}


def clicks(window):
    args = []
    for i in range(100):
        args += ["mousemove", "--window", window, i * 53 % 500, i * 29 % 500,
                 "click", "--delay", "0", 1 + i % 5]
    return args, {"moves": 100, "clicks": 100}


class Stream(threading.Thread):
    """Runs one xdotool command line again and again until stopped, counting
    what the finished runs sent."""

    def __init__(self, display, args, counts):
        super().__init__(daemon=True)
        self.display = display
        self.args = [str(a) for a in args]
        self.counts = counts
        self.sent = dict.fromkeys(counts, 0)
        self.stopping = threading.Event()
        self.proc = None
        self.error = None

    def run(self):
        while not self.stopping.is_set():
            self.proc = subprocess.Popen(["xdotool", *self.args], env=dict(os.environ, DISPLAY=self.display),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            _, err = self.proc.communicate()
            if self.stopping.is_set():
                break
            if self.proc.returncode != 0:
                self.error = err.decode(errors="replace").strip()
                break
            for k, n in self.counts.items():
                self.sent[k] += n

    def busy(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        # The command line in flight finishes: xdotool killed between a press
        # and its release would leave a key or button held down on the display
        # for the tests that follow.
        self.stopping.set()
        self.join(30)
        if self.is_alive() and self.busy():
            self.proc.kill()
            self.join(10)


def pump_held(p, what):
    """On the compatibility layer, beside busy loops, SDL2's pump can hold one
    SDL_WaitEvent until the flood is over: the picture stands still and the
    close goes unanswered meanwhile, as in a program of SDL alone. genv cannot
    make the pump return; what it owes there is that nothing is lost, so the
    flood is stopped and the close must then end the program. On classic SDL
    the same wait fails the test."""
    check(p.sdl() == "compat", what)
    return what


def wait_until_moving(p):
    """Under load a program shows its window seconds before its first tick: the
    flood starts once the picture has changed twice (the first frame, then a tick)."""
    deadline = time.monotonic() + STARTS_WITHIN
    last, changes = p.screenshot(), 0
    while changes < 2:
        check(time.monotonic() < deadline, "the animation did not start within %d s" % STARTS_WITHIN)
        time.sleep(0.05)
        shot = p.screenshot()
        if shot.rows != last.rows:
            last, changes = shot, changes + 1


def main():
    program, wm_close = sys.argv[1:3]
    display = test_display()
    # o with diaeresis is on no key of the display's keyboard: lent a key for each
    # press, it would change the keymap dozens of times a second, which no
    # keyboard does and which SDL2 spends seconds on without returning.
    with key_for(display, "odiaeresis"), Program(program, display) as p:
        p.find_window()
        longest_allowed = LONGEST_STILL[p.sdl()]
        p.focus()
        wait_until_moving(p)
        streams = [Stream(display, ["key", "--delay", "0", *KEYS_A], {"keys": len(KEYS_A)}),
                   Stream(display, ["key", "--delay", "0", *KEYS_B], {"keys": len(KEYS_B)}),
                   Stream(display, *moves(p.window)),
                   Stream(display, *clicks(p.window))]
        started = time.monotonic()
        try:
            for s in streams:
                s.start()
            time.sleep(0.3)
            # Ticks that find SDL's queue full are lost, and a loaded machine
            # slows everything: the picture must change, if not every frame.
            # A screenshot takes a second or more on a loaded display, so the
            # time the picture stood still runs from the end of the shot that
            # last saw it change to the start of a shot that sees it the same,
            # and the watch goes on until enough shots were taken.
            last, last_end = p.screenshot(), time.monotonic()
            shots, changes, longest_still, slowest_shot = 0, 0, 0.0, 0.0
            held = None
            while (time.monotonic() - started < FLOOD_BEFORE_CLOSE
                   or shots < MIN_SHOTS and time.monotonic() - started < WATCH_AT_MOST):
                time.sleep(0.2)
                begin = time.monotonic()
                shot = p.screenshot()
                end = time.monotonic()
                shots += 1
                slowest_shot = max(slowest_shot, end - begin)
                if shot.rows != last.rows:
                    changes += 1
                    last, last_end = shot, end
                else:
                    longest_still = max(longest_still, begin - last_end)
                    if begin - last_end >= longest_allowed:
                        held = pump_held(p, "the animation stood still for %.1f s during the flood"
                                         % (begin - last_end))
                        break
            check(held or changes >= 3, "the picture changed only %d times during the flood" % changes)
            check(p.running(), "the program ended during the flood: status %s, output %r"
                  % (p.wait(0), p.output()))
            errors = [s.error for s in streams if s.error]
            check(not errors, "xdotool failed: %s" % errors)
            check(any(s.busy() for s in streams), "the flood was over before the close request")
            sent = {}
            for s in streams:
                for k, n in s.sent.items():
                    sent[k] = sent.get(k, 0) + n
            closed_at = time.monotonic()
            p.close(wm_close)
            if not held and p.wait(PROMPT_END) is None:
                held = pump_held(p, "program still running after %g s" % PROMPT_END)
            if held:
                for s in streams:
                    s.stop()
            p.expect_end(PROMPT_END, 0, CLOSING_TEXT)
            ended_after = time.monotonic() - closed_at
        finally:
            for s in streams:
                s.stop()
        print("flood: %d keys, %d mouse moves and %d clicks sent in %.1f s from %d xdotool "
              "streams; the picture changed %d times in %d screenshots (the slowest took %.1f s), "
              "stood still at most %.1f s; ended %.2f s after the close request"
              % (sent["keys"], sent["moves"], sent["clicks"], closed_at - started, len(streams),
                 changes, shots, slowest_shot, longest_still, ended_after))
        if held:
            print("flood: the layer's event pump held the program (%s); it ended on the close "
                  "once the flood was stopped" % held)


if __name__ == "__main__":
    run_test(main)
