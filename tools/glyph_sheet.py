#!/usr/bin/env python3
"""Draw every glyph of genv/glyphs.cpp on one sheet, to look the font over.

    python3 tools/glyph_sheet.py out.png [scale]

The sheet is a 16 x 16 grid, one cell per code (row = high nibble, column =
low nibble), white ink on black, cells parted by thin grey lines.
"""
import os
import re
import sys

from bmp2png import write_png

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "genv", "glyphs.cpp")
W, H = 8, 17

ENTRY = re.compile(
    r"\{\s*(0x[0-9A-Fa-f]+|'(?:\\.|[^'\\])')\s*,\s*\{((?:\s*\"[^\"]*\"\s*,?)+)\s*\}\s*\}")
ROW = re.compile(r"\"([^\"]*)\"")


def code_of(token):
    if token.startswith("0x"):
        return int(token, 16)
    body = token[1:-1]
    return ord(body[1] if body.startswith("\\") else body)


def read_glyphs(path):
    text = open(path, encoding="utf-8").read()
    glyphs = {}
    for m in ENTRY.finditer(text):
        code = code_of(m.group(1))
        rows = ROW.findall(m.group(2))
        if len(rows) != H or any(len(r) != W for r in rows):
            sys.exit(f"glyph 0x{code:02X}: expected {H} rows of {W} pixels")
        if code in glyphs:
            sys.exit(f"glyph 0x{code:02X} is listed twice")
        glyphs[code] = rows
    return glyphs


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    scale = int(sys.argv[2]) if len(sys.argv) == 3 else 3
    glyphs = read_glyphs(SOURCE)
    cw, ch = W * scale + 1, H * scale + 1          # one grid line per cell
    width, height = 16 * cw + 1, 16 * ch + 1
    img = [bytearray(width) for _ in range(height)]
    grey = 90
    for y in range(height):
        for x in range(0, width, cw):
            img[y][x] = grey
    for y in range(0, height, ch):
        for x in range(width):
            img[y][x] = grey
    for code, rows in glyphs.items():
        ox, oy = (code % 16) * cw + 1, (code // 16) * ch + 1
        for r, row in enumerate(rows):
            for c, p in enumerate(row):
                if p != "X":
                    continue
                for dy in range(scale):
                    line = img[oy + r * scale + dy]
                    for dx in range(scale):
                        line[ox + c * scale + dx] = 255
    write_png(sys.argv[1], width, height, [bytes(v for g in r for v in (g, g, g)) for r in img])


if __name__ == "__main__":
    main()
