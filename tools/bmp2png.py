#!/usr/bin/env python3
"""Converts an uncompressed 24- or 32-bit BMP (as genv's save writes it) to PNG, and reads genv's PNGs.
With --transparent-black the PNG has an alpha channel in which black is fully
transparent: a sprite whose background load_image turns back into black."""
import struct
import sys
import zlib


def read_bmp(path):
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        raise ValueError(f"{path}: not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    if bits not in (24, 32) or compression not in (0, 3):
        raise ValueError(f"{path}: {bits}-bit BMP with compression {compression} is not supported")
    step = bits // 8
    stride = (width * step + 3) & ~3
    rows = []
    for y in range(abs(height)):
        source_row = abs(height) - 1 - y if height > 0 else y
        start = offset + source_row * stride
        # Blue, green, red (and a fourth byte) a pixel, turned to red, green, blue by slices.
        source = data[start:start + width * step]
        if len(source) < width * step:
            raise ValueError(f"{path}: the file ends within its pixels")
        row = bytearray(3 * width)
        row[0::3], row[1::3], row[2::3] = source[2::step], source[1::step], source[0::step]
        rows.append(bytes(row))
    return width, abs(height), rows


def read_png(path):
    """An 8-bit RGB or RGBA PNG without interlacing, as genv saves it: (width, height, rows of RGB bytes).
    Pure Python and slow: for tests and small pictures (tools/grade.py reads with genv-compare)."""
    data = open(path, "rb").read()
    pos, idat, head = 8, b"", None
    while pos + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if not head or head[2] != 8 or head[3] not in (2, 6) or head[6] != 0:
        raise ValueError("%s: only 8-bit RGB and RGBA PNG files without interlacing are read" % path)
    width, height, step = head[0], head[1], 3 if head[3] == 2 else 4
    stride, rows, prev = width * step, [], bytearray(width * step)
    # No more is inflated than the picture's size asks for, however well the data packs.
    raw = zlib.decompressobj().decompress(idat, (stride + 1) * height)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b, c = prev[i], prev[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        prev = line
        rows.append(bytes(line) if step == 3 else bytes(v for k, v in enumerate(line) if k % 4 != 3))
    return width, height, rows


def write_png(path, width, height, rows, transparent_black=False):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    if transparent_black:
        rows = [b"".join(row[i:i + 3] + (b"\0" if row[i:i + 3] == b"\0\0\0" else b"\xff")
                         for i in range(0, len(row), 3)) for row in rows]
    raw = b"".join(b"\0" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    # Colour type 6 is RGBA, 2 is RGB.
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6 if transparent_black else 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    open(path, "wb").write(png)


if __name__ == "__main__":
    args = sys.argv[1:]
    alpha = args[:1] == ["--transparent-black"]
    if alpha:
        args = args[1:]
    if len(args) != 2:
        sys.exit("usage: bmp2png.py [--transparent-black] in.bmp out.png")
    write_png(args[1], *read_bmp(args[0]), transparent_black=alpha)
