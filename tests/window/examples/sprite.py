"""The sprite example: a fish loaded from a PNG whose background is transparent
is copied twelve times a frame onto a striped sea, each copy in its own row
band, moving. Every copy must be the same figure, clipped at the window's
edges, with the sea showing through its black corners (no black anywhere);
any key saves sprite.bmp, a frame of the same kind; Escape, or a close
request, ends the program with status 0.

Usage: sprite.py <example_sprite> <wm_close>
"""
import os
import sys
import tempfile
import time

from pictures import wait_for, wait_for_bmp
from xwindow import Program, check, run_test, test_display

SIZE = (400, 300)
BLACK = (0, 0, 0)
SEA, STRIPE = (0, 60, 120), (0, 80, 150)
BODY, TAIL, EYE = (255, 160, 0), (255, 200, 60), (0, 0, 60)
FISH_WIDTH, FISH_HEIGHT = 30, 18
BANDS = [15 + 23 * i for i in range(12)]  # the top row of each copy
# The fish on its canvas: an 18 x 12 body with a 2 x 6 head and a 3 x 3 eye;
# the tail is a fan of lines from (8, 9) to (0, 2), (0, 4) ... (0, 16).
EYE_PIXELS = {(x, y) for x in range(22, 25) for y in range(6, 9)}
BODY_PIXELS = ({(x, y) for x in range(9, 27) for y in range(3, 15)}
               | {(x, y) for x in range(27, 29) for y in range(6, 12)}) - EYE_PIXELS
TAIL_ENDS = {(8, 9)} | {(0, 2 + 2 * i) for i in range(8)}
# Copies of the whole fish in every frame: a few are always cut at the edges.
MIN_WHOLE = 6


def sea(y):
    return STRIPE if (y - 10) % 40 < 8 else SEA


def fish_pixels(image, top):
    """The pixels of the copy in the band starting at row top: {(x, dy): colour}."""
    return {(x, y - top): p for y in range(top, top + FISH_HEIGHT)
            for x, p in enumerate(image.rows[y]) if p not in (SEA, STRIPE)}


def check_reference(fish):
    """Checks one whole copy against the figure's drawing."""
    body = {xy for xy, p in fish.items() if p == BODY}
    eye = {xy for xy, p in fish.items() if p == EYE}
    tail = {xy for xy, p in fish.items() if p == TAIL}
    check(body == BODY_PIXELS, "the body and head are not the 18x12 and 2x6 boxes around the eye")
    check(eye == EYE_PIXELS, "the eye is not a 3x3 box at (22, 6)")
    check(TAIL_ENDS <= tail and all(x <= 8 and 2 <= y <= 16 for x, y in tail),
          "the tail is not a fan from (8, 9) to the left edge")


def check_frame(image, name, reference=None):
    """Checks a frame; returns the left column of each band's copy (None where
    none shows) and the whole copy it was checked against."""
    check((image.width, image.height) == SIZE, "%s is %dx%d" % (name, image.width, image.height))
    colours = image.colors()
    black = sum(row.count(BLACK) for row in image.rows)
    check(not black, "%s has %d black pixels: the figure's background was copied" % (name, black))
    stray = colours - {SEA, STRIPE, BODY, TAIL, EYE}
    check(not stray, "%s has colours outside the sea and the fish: %s" % (name, sorted(stray)[:10]))
    wrong_sea = [y for y, row in enumerate(image.rows)
                 if any(p in (SEA, STRIPE) and p != sea(y) for p in row)]
    check(not wrong_sea, "%s: the striped sea is wrong in rows %s" % (name, wrong_sea[:10]))
    in_bands = {y for top in BANDS for y in range(top, top + FISH_HEIGHT)}
    outside = [y for y, row in enumerate(image.rows)
               if y not in in_bands and any(p not in (SEA, STRIPE) for p in row)]
    check(not outside, "%s: fish pixels outside the fish rows, in rows %s" % (name, outside[:10]))

    copies = [fish_pixels(image, top) for top in BANDS]
    whole = [f for f in copies if f and all(0 < x < SIZE[0] - 1 for x, _ in f)]
    check(len(whole) >= MIN_WHOLE, "%s shows only %d whole fish" % (name, len(whole)))
    if reference is None:
        left = min(x for x, _ in whole[0])
        reference = {(x - left, y): p for (x, y), p in whole[0].items()}
        check_reference(reference)

    positions = []
    for i, fish in enumerate(copies):
        if not fish:
            positions.append(None)
            continue
        # The copy's left column, where its visible part is the figure clipped at the edges.
        first = min(x for x, _ in fish)
        fits = [left for left in range(first - FISH_WIDTH + 1, first + 1)
                if fish == {(x + left, y): p for (x, y), p in reference.items() if 0 <= x + left < SIZE[0]}]
        check(fits, "%s: the fish in band %d (rows %d-%d) is not the figure"
              % (name, i, BANDS[i], BANDS[i] + FISH_HEIGHT - 1))
        positions.append(fits[0])
    return positions, reference


def first_frame(p):
    # Until the first tick the window is black.
    return wait_for(p, lambda image: image.rows[0][0] == SEA, "the first frame")


def main():
    program, wm_close = map(os.path.abspath, sys.argv[1:3])
    display = test_display()
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        with Program(program, display) as p:
            p.find_window()
            first = first_frame(p)
            positions, reference = check_frame(first, "the first frame")
            time.sleep(0.3)
            later = p.screenshot()
            moved, _ = check_frame(later, "a frame 300 ms later", reference)
            check(p.running(), "the program ended while animating")
            check(moved != positions, "the fish do not move: %s" % positions)

            p.focus()
            for key in ("x", "Left"):
                if os.path.exists("sprite.bmp"):
                    os.remove("sprite.bmp")
                p.key(key)
                saved = wait_for_bmp(p, "sprite.bmp")
                after = p.screenshot()
                check_frame(saved, "sprite.bmp saved on %s" % key, reference)
                check_frame(after, "the frame after %s" % key, reference)
                check(saved.colors() == after.colors(), "sprite.bmp has the colours %s, the window %s"
                      % (sorted(saved.colors()), sorted(after.colors())))
            p.key("Escape")
            p.expect_end(10, 0, "")

        with Program(program, display) as p:
            p.find_window()
            first_frame(p)
            p.close(wm_close)
            p.expect_end(10, 0, "")


if __name__ == "__main__":
    run_test(main)
