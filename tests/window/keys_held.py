"""Keys and the mouse in a real window, as each SDL 1.2 delivers them: held keys
and the left button as gin sees them, one code for modified keys (Ctrl+S is s
with Ctrl held, Shift+Enter is Enter, Ctrl+Space gives a record), the text a
press typed (e with grave, whose code is c with caron's), and positions inside
the 200 x 100 window while a drag leaves it.

Usage: keys_held.py <keys_held program> <wm_close>
"""
import os
import sys
import time

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "examples"))
from pictures import xdotool  # noqa: E402
from xwindow import Failure, Program, check, key_for, run_test, test_display  # noqa: E402

F1 = ["key 131073 typed - held -", "key -131073 typed - held -"]

# (xdotool arguments, the lines the program writes for them)
STEPS = [
    (["keydown", "w"], ["key 119 typed 77 held w"]),
    # The release of a letter gives no record: the next record shows it let go.
    (["keyup", "w", "key", "F1"], F1),
    (["keydown", "Shift_L", "keydown", "w"], ["key 65547 typed - held lshift", "key 87 typed 57 held w lshift"]),
    (["keyup", "w", "keyup", "Shift_L"], ["key -65547 typed - held -"]),
    (["keydown", "Control_L", "keydown", "s"], ["key 65548 typed - held lctrl", "key 115 typed - held s lctrl"]),
    (["keyup", "s", "keyup", "Control_L"], ["key -65548 typed - held -"]),
    (["keydown", "Control_L", "keydown", "Shift_L", "keydown", "s"],
     ["key 65548 typed - held lctrl", "key 65547 typed - held lctrl lshift", "key 115 typed - held s lctrl lshift"]),
    (["keyup", "s", "keyup", "Shift_L", "keyup", "Control_L"],
     ["key -65547 typed - held lctrl", "key -65548 typed - held -"]),
    (["keydown", "Shift_L", "keydown", "Return"], ["key 65547 typed - held lshift", "key 13 typed - held lshift enter"]),
    (["keyup", "Return", "keyup", "Shift_L"], ["key -65547 typed - held -"]),
    (["keydown", "Control_L", "keydown", "space"], ["key 65548 typed - held lctrl", "key 32 typed - held lctrl space"]),
    (["keyup", "space", "keyup", "Control_L"], ["key -65548 typed - held -"]),
    (["keydown", "Shift_L", "keydown", "Tab"], ["key 65547 typed - held lshift", "key 9 typed - held lshift tab"]),
    (["keyup", "Tab", "keyup", "Shift_L"], ["key -65547 typed - held -"]),
    (["keydown", "Shift_L", "keydown", "1"], ["key 65547 typed - held lshift", "key 33 typed 21 held 1 lshift"]),
    (["keyup", "1", "keyup", "Shift_L"], ["key -65547 typed - held -"]),
    # e with grave shares its code 0xE8 with c with caron; typed() tells which.
    (["keydown", "egrave"], ["key 232 typed c3a8 held e8"]),
    (["keyup", "egrave", "key", "F1"], F1),
]

# Drags out of the window, past its right and bottom edges.
DRAG = [
    (["mousemove", "--window", "WINDOW", 50, 50], ["mouse 50 50 0 held -"]),
    (["mousedown", 1], ["mouse 50 50 1 held left"]),
    (["mousemove", "--window", "WINDOW", 300, 250], ["mouse 199 99 0 held left"]),
]


def wait_lines(p, count, what, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        lines = p.output()[0].splitlines()
        if len(lines) >= count:
            return lines
        check(p.running(), "the program ended (status %s) after %s" % (p.wait(0), what))
        if time.monotonic() > deadline:
            raise Failure("after %s: expected %d lines, got %r" % (what, count, lines))
        time.sleep(0.05)


def run(p, display, steps, seen):
    for args, want in steps:
        what = "xdotool " + " ".join(map(str, args))
        xdotool(display, *[p.window if a == "WINDOW" else a for a in args])
        lines = wait_lines(p, seen + len(want), what)
        check(lines[seen:] == want, "after %s: expected %r, got %r" % (what, want, lines[seen:]))
        seen += len(want)
    return seen


def main():
    program, wm_close = sys.argv[1:3]
    display = test_display()
    # A window that opens under the pointer would be told of a move.
    xdotool(display, "mousemove", 1000, 700)
    with key_for(display, "egrave"), Program(program, display) as p:
        p.find_window()
        p.focus()
        try:
            seen = run(p, display, STEPS, 0)
            seen = run(p, display, DRAG, seen)
            xdotool(display, "mouseup", 1)
            lines = wait_lines(p, seen + 1, "the release outside the window")
            x, y, button = map(int, lines[seen].split()[1:4])
            check(0 <= x < 200 and 0 <= y < 100 and button == -1 and lines[seen].endswith("held -"),
                  "the release outside the window read %r" % lines[seen])
            p.key("F1")
            wait_lines(p, seen + 3, "F1")
        finally:
            # A key or button left held would disturb later tests on the display.
            xdotool(display, "keyup", "w", "s", "Shift_L", "Control_L", "Return", "space", "Tab", "1", "mouseup", 1)
        mouse = [l for l in p.output()[0].splitlines() if l.startswith("mouse ")]
        for line in mouse:
            x, y = map(int, line.split()[1:3])
            check(0 <= x < 200 and 0 <= y < 100, "a position outside the window: %r" % line)
        sdl = p.sdl()
        p.close(wm_close)
        p.expect_end(10, 0, p.output()[0])
        print("%s SDL: %d key and mouse records as expected" % (sdl, len(p.output()[0].splitlines())))


if __name__ == "__main__":
    run_test(main)
