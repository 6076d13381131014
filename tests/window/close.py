"""Closing the window right after it appears ends the run like the lambs
running out: the closing text and status 0.

Usage: close.py <program> <wm_close>
"""
import sys

from xwindow import Program, run_test, test_display

CLOSING_TEXT = "\n      Elfogytak a baranyok!\n"


def main():
    program, wm_close = sys.argv[1:3]
    with Program(program, test_display()) as p:
        p.find_window()
        p.close(wm_close)
        p.expect_end(5, 0, CLOSING_TEXT)


if __name__ == "__main__":
    run_test(main)
