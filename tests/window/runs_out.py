"""A run left alone ends by itself once the wolves have caught every lamb.

Usage: runs_out.py <program>
"""
import sys

from xwindow import Program, run_test, test_display

CLOSING_TEXT = "\n      Elfogytak a baranyok!\n"
# A run takes about half a minute; one in a hundred or so takes a few minutes.
LONGEST_RUN = 360


def main():
    with Program(sys.argv[1], test_display()) as p:
        p.find_window()
        p.expect_end(LONGEST_RUN, 0, CLOSING_TEXT)


if __name__ == "__main__":
    run_test(main)
