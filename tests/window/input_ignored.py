"""Keys and mouse clicks in the window neither end nor stop the animation;
a close request afterwards still ends the run at once and normally.

Usage: input_ignored.py <program> <wm_close>
"""
import sys
import time

from xwindow import Program, check, run_test, test_display

CLOSING_TEXT = "\n      Elfogytak a baranyok!\n"

# Keys a user might try in order to stop a program, and plain characters.
KEYS = ["Escape", "q", "Return", "space", "BackSpace", "Tab", "ctrl+c", "ctrl+q",
        "alt+F4", "F1", "F12", "Up", "Left", "Delete", "shift+a", "odiaeresis", "KP_Enter"]
CLICKS = [(250, 250, 1), (0, 0, 1), (499, 499, 3), (10, 490, 2), (250, 250, 4), (250, 250, 5)]


def main():
    program, wm_close = sys.argv[1:3]
    with Program(program, test_display()) as p:
        p.find_window()
        p.focus()
        p.key(*KEYS)
        p.type("Elfogytak!")
        for x, y, button in CLICKS:
            p.click(x, y, button)
        time.sleep(0.2)
        check(p.running(), "the program ended on keys or clicks: status %s, output %r"
              % (p.wait(0), p.output()))
        before = p.screenshot()
        time.sleep(0.3)
        check(p.screenshot().rows != before.rows, "the animation stopped after keys and clicks")
        p.close(wm_close)
        p.expect_end(5, 0, CLOSING_TEXT)


if __name__ == "__main__":
    run_test(main)
