"""The text example: the built-in font in white and a TrueType font in amber,
each line centred on a 500 x 300 window and drawn exactly as genv draws that
text (so the Hungarian letters are the right ones); S saves text.bmp, equal to
the window; Escape, or a close request, ends the program with status 0.

Usage: text.py <example_text> <text_picture> <wm_close>
"""
import os
import sys
import tempfile

from pictures import draw_text, load_bmp, wait_for, wait_for_bmp
from xwindow import Image, Program, check, run_test, test_display

SIZE = (500, 300)
BACKGROUND = (30, 40, 70)
WHITE, AMBER = (255, 255, 255), (255, 220, 120)
FONT = ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 24)

# (text as the example passes it, colour, row of the pen, TrueType or built-in)
LINES = [
    (b"The built-in font, 8 x 17:", WHITE, 40, None),
    # ISO 8859-2 bytes: \xF5 is o with double acute, \xFB is u with double acute.
    (b"\xC1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p", WHITE, 70, None),
    ("A TrueType font:".encode(), AMBER, 130, FONT),
    ("Árvíztűrő tükörfúrógép".encode(), AMBER, 170, FONT),
]


def expected_window(picture):
    """The window as it should be: each line drawn at its pen, centred by its
    measured width; also the rows each line covers."""
    rows = [[BACKGROUND] * SIZE[0] for _ in range(SIZE[1])]
    spans = []
    for text, ink, y, font in LINES:
        width, drawn = draw_text(picture, SIZE, BACKGROUND, ink, (0, y), text, font)
        x = (SIZE[0] - width) // 2
        covered = [r for r, row in enumerate(drawn.rows) if any(p != BACKGROUND for p in row)]
        check(covered, "text_picture drew nothing for %r" % text)
        for r in covered:
            for c, p in enumerate(drawn.rows[r]):
                if p != BACKGROUND:
                    rows[r][x + c] = p
        # The built-in font draws ISO 8859-2, a TrueType font UTF-8.
        name = text.decode("utf-8" if font else "iso8859-2")
        spans.append((name, ink, covered[0], covered[-1]))
    return Image(SIZE[0], SIZE[1], rows), spans


def check_window(image, expected, spans):
    check((image.width, image.height) == SIZE, "window is %dx%d" % (image.width, image.height))
    for name, ink, top, bottom in spans:
        band = image.rows[top:bottom + 1]
        colours = {p for row in band for p in row}
        check(ink in colours, "line %r: no pixel of its colour %s" % (name, ink))
        stray = {WHITE, AMBER} - {ink}
        check(not colours & stray, "line %r has pixels of the other line's colour" % name)
        ink_x = [x for row in band for x, p in enumerate(row) if p != BACKGROUND]
        left, right = min(ink_x), SIZE[0] - 1 - max(ink_x)
        check(abs(left - right) <= 4, "line %r is not centred: %d pixels free on the left, %d on the right"
              % (name, left, right))
        check(band == expected.rows[top:bottom + 1],
              "line %r (rows %d-%d) differs from what genv draws for it" % (name, top, bottom))
    wrong = [y for y in range(SIZE[1]) if image.rows[y] != expected.rows[y]]
    check(not wrong, "rows outside the text lines differ from the background: %s" % wrong[:10])


def shown(p, expected, spans):
    """The window once the program has drawn, checked against what it should show."""
    image = wait_for(p, lambda image: image.rows[0][0] == BACKGROUND, "the drawing")
    check_window(image, expected, spans)
    return image


def check_saved(saved, shown):
    check((saved.width, saved.height) == SIZE and saved.rows == shown.rows,
          "text.bmp (%dx%d) differs from the window" % (saved.width, saved.height))


def main():
    program, picture, wm_close = map(os.path.abspath, sys.argv[1:4])
    display = test_display()
    expected, spans = expected_window(picture)
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        with Program(program, display) as p:
            p.find_window()
            image = shown(p, expected, spans)
            p.focus()
            p.key("s", "Escape")
            p.expect_end(10, 0, "")
            check(os.path.exists("text.bmp"), "s did not save text.bmp in the working directory")
            check_saved(load_bmp("text.bmp"), image)
            os.remove("text.bmp")

        with Program(program, display) as p:
            p.find_window()
            image = shown(p, expected, spans)
            p.focus()
            p.key("shift+s")
            check_saved(wait_for_bmp(p, "text.bmp"), image)
            p.close(wm_close)
            p.expect_end(10, 0, "")


if __name__ == "__main__":
    run_test(main)
