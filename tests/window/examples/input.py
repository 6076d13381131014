"""The input example: its 400 x 200 window shows the last key code, the mouse
and the timer ticks as three lines of the built-in font. Each key press, key
release, move and click must show exactly the line genv's font draws for it
(245 for o with double acute, 65536 for Up), the ticks must go up, F2 must
save input.bmp as the window was, and Escape, or a close request, must end the
program with status 0.

Usage: input.py <example_input> <text_picture> <wm_close>
"""
import os
import subprocess
import sys
import tempfile
import time

from pictures import draw_text, wait_for_bmp, xdotool
from xwindow import Failure, Program, check, key_for, run_test, test_display

SIZE = (400, 200)
BLACK, INK = (0, 0, 0), (200, 255, 200)
PEN = (10, 40)
CELL, LINE, ASCENT = 8, 17, 13  # the built-in font
TICKS_X = PEN[0] + CELL * len("ticks: ")
TICKS_TOP = PEN[1] + 2 * LINE - ASCENT

NO_KEY, NOT_MOVED = b"(none yet)", b"(not moved)"
SPOT = (120, 150)
AT = b"%d, %d" % SPOT
AFTER_F2 = b"-131074  released F2"

# (xdotool arguments, key line and mouse line shown afterwards, whether it saves
# input.bmp). Character keys show their press only: their release has no code.
ACTIONS = [
    (("key", "a"), b"97  pressed 'a'", NOT_MOVED, False),
    # The built-in font is ISO 8859-2, where byte 245 is o with double acute.
    (("key", "odoubleacute"), b"245  pressed '\xf5'", NOT_MOVED, False),
    (("key", "F2"), AFTER_F2, NOT_MOVED, True),
    (("keydown", "Up"), b"65536  pressed Up", NOT_MOVED, False),
    (("keyup", "Up"), b"-65536  released Up", NOT_MOVED, False),
    (("mousemove", "--window", "WINDOW", *SPOT), b"-65536  released Up", AT, False),
    (("mousedown", 3), b"-65536  released Up", AT + b"  right button down", False),
    (("mouseup", 3), b"-65536  released Up", AT + b"  right button up", False),
    (("click", 1), b"-65536  released Up", AT + b"  left button up", False),
    (("key", "F2"), AFTER_F2, AT + b"  left button up", True),
]


class Screen:
    """What the window should show, drawn by genv's own font."""

    def __init__(self, picture):
        self.picture = picture
        # The font leaves the row under a line's last glyph row free.
        _, self.digits = draw_text(picture, (10 * CELL, LINE + 1), BLACK, INK, (0, ASCENT), b"0123456789")
        self.drawn = {}

    def cell(self, image, x, top):
        return [row[x:x + CELL] for row in image.rows[top:top + LINE]]

    def ticks(self, image):
        """The number on the ticks line, None if it is not one drawn in the font."""
        blank = [[BLACK] * CELL] * LINE
        digits = [self.cell(self.digits, CELL * d, 0) for d in range(10)]
        number = ""
        x = TICKS_X
        while x + CELL <= SIZE[0]:
            cell = self.cell(image, x, TICKS_TOP)
            if cell == blank:
                break
            if cell not in digits:
                return None
            number += str(digits.index(cell))
            x += CELL
        return int(number) if number else None

    def expected(self, key, mouse, ticks):
        text = b"key:   " + key + b"\nmouse: " + mouse + b"\nticks: " + b"%d" % ticks
        if text not in self.drawn:
            self.drawn[text] = draw_text(self.picture, SIZE, BLACK, INK, PEN, text)[1]
        return self.drawn[text]

    def shows(self, image, key, mouse):
        """Whether image is the window showing key and mouse (and some tick count)."""
        ticks = self.ticks(image)
        return ticks is not None and image.rows == self.expected(key, mouse, ticks).rows

    def differences(self, image, key, mouse):
        """Which lines of image differ from the expected ones, for a failure message."""
        ticks = self.ticks(image)
        if ticks is None:
            return "the ticks line shows no number"
        want = self.expected(key, mouse, ticks)
        top = PEN[1] - ASCENT
        names = ["key line (expected %r)" % key, "mouse line (expected %r)" % mouse, "ticks line"]
        wrong = [name for i, name in enumerate(names)
                 if image.rows[top + i * LINE:top + (i + 1) * LINE] != want.rows[top + i * LINE:top + (i + 1) * LINE]]
        return ", ".join(wrong) or "pixels outside the text"

    def wait(self, p, key, mouse, what, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            image = p.screenshot()
            check((image.width, image.height) == SIZE, "window is %dx%d" % (image.width, image.height))
            if self.shows(image, key, mouse):
                return image
            check(p.running(), "program ended (status %s) after %s" % (p.wait(0), what))
            if time.monotonic() > deadline:
                raise Failure("after %s the window differs: %s" % (what, self.differences(image, key, mouse)))
            time.sleep(0.05)


def drive(p, screen, display):
    """Runs through ACTIONS, checking the window after each and every save."""
    key, mouse = NO_KEY, NOT_MOVED
    screen.wait(p, key, mouse, "the start")
    p.focus()
    for action, new_key, new_mouse, saves in ACTIONS:
        what = "xdotool " + " ".join(map(str, action))
        if saves and os.path.exists("input.bmp"):
            os.remove("input.bmp")
        xdotool(display, *[p.window if a == "WINDOW" else a for a in action])
        try:
            if saves:
                saved = wait_for_bmp(p, "input.bmp")
                check((saved.width, saved.height) == SIZE,
                      "input.bmp is %dx%d" % (saved.width, saved.height))
                check(screen.shows(saved, key, mouse),
                      "input.bmp after %s differs from the window before it: %s"
                      % (what, screen.differences(saved, key, mouse)))
            key, mouse = new_key, new_mouse
            screen.wait(p, key, mouse, what)
        except Failure:
            # A key or button left held down would disturb later tests on the display.
            xdotool(display, "keyup", "Up", "mouseup", 3)
            raise
    return key, mouse


def start(program, display):
    # A window that opens under the pointer would be told of a move.
    xdotool(display, "mousemove", 1000, 700)
    return Program(program, display)


def main():
    program, picture, wm_close = map(os.path.abspath, sys.argv[1:4])
    display = test_display()
    screen = Screen(picture)
    with tempfile.TemporaryDirectory() as work, key_for(display, "odoubleacute"):
        os.chdir(work)
        with start(program, display) as p:
            p.find_window()
            key, mouse = drive(p, screen, display)
            first = screen.ticks(screen.wait(p, key, mouse, "the last action"))
            time.sleep(0.5)
            later = screen.ticks(screen.wait(p, key, mouse, "waiting"))
            check(later > first, "the ticks went from %d to %d in half a second" % (first, later))
            p.key("Escape")
            p.expect_end(10, 0, "")

        with start(program, display) as p:
            p.find_window()
            screen.wait(p, NO_KEY, NOT_MOVED, "the start of a second run")
            p.close(wm_close)
            p.expect_end(10, 0, "")


if __name__ == "__main__":
    run_test(main)
