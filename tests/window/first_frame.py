"""The first frame shows the herds on a black 500 x 500 field as whole 5 x 5
squares, white lambs and red wolves, and the next frames move them.

Usage: first_frame.py <program>
"""
import sys
import time

from xwindow import Failure, Program, check, run_test, test_display

BLACK, WHITE, RED = (0, 0, 0), (255, 255, 255), (255, 50, 50)
LAMBS, WOLVES = 49, 19
SIDE = 5


def row_masks(image, color):
    """One bit mask per row: bit x is set where the pixel has the colour."""
    return [sum(1 << x for x, p in enumerate(row) if p == color) for row in image.rows]


def squares_only(mask_rows, width):
    """True when the set pixels are exactly a union of 5 x 5 squares, those
    that reach past the right or bottom edge being cut there."""
    full = (1 << width) - 1
    outside = ((1 << (width + SIDE)) - 1) & ~full
    padded = [m | outside for m in mask_rows] + [full | outside] * (SIDE - 1)
    # Bit x of runs[y]: pixels x .. x+4 of row y are all set.
    runs = []
    for m in padded:
        r = m
        for k in range(1, SIDE):
            r &= m >> k
        runs.append(r)
    covered = []
    for y in range(len(mask_rows)):
        cover = 0
        for top in range(max(0, y - SIDE + 1), y + 1):
            corners = runs[top]
            for k in range(1, SIDE):
                corners &= runs[top + k]
            cover |= corners
        for k in range(1, SIDE):
            cover |= cover << k
        covered.append(cover & full)
    return all(m & ~c == 0 for m, c in zip(mask_rows, covered))


def pieces(mask_rows):
    """The number of 4-connected groups of set pixels."""
    pixels = {(x, y) for y, m in enumerate(mask_rows) for x in range(m.bit_length()) if m >> x & 1}
    count = 0
    while pixels:
        count += 1
        todo = [pixels.pop()]
        while todo:
            x, y = todo.pop()
            for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if n in pixels:
                    pixels.remove(n)
                    todo.append(n)
    return count


def check_frame(image):
    check((image.width, image.height) == (500, 500),
          "window is %dx%d, not 500x500" % (image.width, image.height))
    stray = image.colors() - {BLACK, WHITE, RED}
    check(not stray, "colours other than black, white and red: %s" % sorted(stray)[:10])

    white, red = row_masks(image, WHITE), row_masks(image, RED)
    animals = [w | r for w, r in zip(white, red)]
    check(squares_only(animals, image.width), "the animals are not whole 5x5 squares")
    # Each square shows at most 25 pixels of its colour.
    white_area = sum(bin(m).count("1") for m in white)
    red_area = sum(bin(m).count("1") for m in red)
    check(white_area <= LAMBS * SIDE * SIDE, "%d white pixels: more than %d lambs" % (white_area, LAMBS))
    check(red_area <= WOLVES * SIDE * SIDE, "%d red pixels: more than %d wolves" % (red_area, WOLVES))
    # In the first second most animals still stand apart, though lambs are
    # being caught or run onto each other, and squares at the edge are cut.
    white_pieces, red_pieces = pieces(white), pieces(red)
    check(white_pieces >= 25, "only %d white squares, not most of %d lambs" % (white_pieces, LAMBS))
    check(red_pieces >= 10, "only %d red squares, not most of %d wolves" % (red_pieces, WOLVES))


def first_content(p, timeout=10):
    """The first screenshot that shows anything on the field."""
    deadline = time.monotonic() + timeout
    while True:
        image = p.screenshot()
        if any(px != BLACK for row in image.rows for px in row) or time.monotonic() > deadline:
            return image
        time.sleep(0.01)


def main():
    program = sys.argv[1]
    with Program(program, test_display()) as p:
        p.find_window()
        first = first_content(p)
        time.sleep(0.3)
        later = p.screenshot()
        check(p.running(), "program ended while animating")
        for name, image in (("first frame", first), ("frame 300 ms later", later)):
            try:
                check_frame(image)
            except Failure as e:
                raise Failure("%s: %s" % (name, e))
        check(first.rows != later.rows, "the frame 300 ms later is the same: nothing moves")


if __name__ == "__main__":
    run_test(main)
