"""The game example: the paddle moves while S or W is held, by the clock, and
stops when the key is let go; F2 saves game.png, the window as shown; Space
serves the ball; Escape ends the program with status 0 and no output.

Usage: game.py <example_game>
"""
import os
import sys
import tempfile
import time

from pictures import load_png, wait_for
from xwindow import Failure, Program, check, run_test, test_display

SIZE = (400, 300)
PADDLE, BALL = (240, 240, 240), (255, 200, 0)
PADDLE_COLUMN, PADDLE_HEIGHT, START_TOP = 25, 60, 120
CENTRE = (200, 150)
SPEED = 240  # pixels per second


def paddle_top(image):
    rows = [y for y in range(image.height) if image.rows[y][PADDLE_COLUMN] == PADDLE]
    check(len(rows) == PADDLE_HEIGHT and rows == list(range(rows[0], rows[0] + PADDLE_HEIGHT)),
          "no paddle of %d rows in column %d: %s" % (PADDLE_HEIGHT, PADDLE_COLUMN, rows[:5]))
    return rows[0]


def still(p):
    """A screenshot once two taken 0.2 s apart agree: nothing moves any more."""
    deadline = time.monotonic() + 5
    before = p.screenshot()
    while True:
        time.sleep(0.2)
        now = p.screenshot()
        if now.rows == before.rows:
            return now
        check(time.monotonic() < deadline, "the window does not come to rest")
        before = now


def hold(p, key, seconds):
    p._xdotool("keydown", key)
    time.sleep(seconds)
    p._xdotool("keyup", key)


def body():
    display = test_display()
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        with Program(sys.argv[1], display) as p:
            p.find_window()
            first = wait_for(p, lambda im: (im.width, im.height) == SIZE and im.rows[CENTRE[1]][CENTRE[0]] == BALL,
                             "the first frame")
            check(paddle_top(first) == START_TOP, "the paddle starts at row %d" % paddle_top(first))
            p.focus()
            try:
                # One press gives one key event: a paddle that goes on moving across the
                # ticks while the key is held reads the held key, and stops when it is let go.
                hold(p, "s", 0.3)
                down = paddle_top(still(p))
                check(START_TOP + 0.1 * SPEED <= down <= START_TOP + 0.6 * SPEED,
                      "held S for 0.3 s: the paddle went from row %d to %d" % (START_TOP, down))
                hold(p, "w", 0.15)
                up = paddle_top(still(p))
                check(up < down - 0.05 * SPEED, "held W: the paddle went from row %d to %d" % (down, up))
            except Failure:
                p._xdotool("keyup", "s", "keyup", "w")
                raise
            shown = still(p)
            p.key("F2")
            deadline = time.monotonic() + 10
            while not os.path.exists("game.png"):
                check(time.monotonic() < deadline and p.running(), "F2 wrote no game.png")
                time.sleep(0.05)
            time.sleep(0.3)  # written beside and renamed: once there, it is whole
            saved = load_png("game.png")
            check(saved.rows == shown.rows, "game.png is not the window as it was shown")
            p.key("space")
            wait_for(p, lambda im: im.rows[CENTRE[1]][CENTRE[0]] != BALL, "the ball served")
            p.key("Escape")
            p.expect_end(10, 0, "")
        os.chdir("/")


run_test(body)
