"""Shared by the example tests: the window test helpers, BMP files as Images,
and text as genv's fonts draw it (through the text_picture program)."""
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE.parent), str(HERE.parents[2] / "tools")]

from bmp2png import read_bmp  # noqa: E402
from xwindow import Failure, Image, check  # noqa: E402


def load_bmp(path):
    """An Image from a BMP file that genv saved."""
    width, height, rows = read_bmp(path)
    return Image(width, height, [[tuple(row[i:i + 3]) for i in range(0, 3 * width, 3)]
                                 for row in rows])


def load_png(path):
    """An Image from an 8-bit RGB PNG file that genv saved (save names ending in .png)."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "%s is no PNG file" % path)
    pos, chunks, idat = 8, {}, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        check(zlib.crc32(kind + body) == struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0],
              "%s: bad checksum in its %s chunk" % (path, kind))
        idat += body if kind == b"IDAT" else b""
        chunks[kind] = body
        pos += 12 + length
    check(b"IEND" in chunks, "%s ends before its IEND chunk" % path)
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    check((depth, colour, interlace) == (8, 2, 0), "%s is not 8-bit RGB without interlace" % path)
    raw, stride, rows, prev = zlib.decompress(idat), 3 * width, [], bytearray(3 * width)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a, b, c = line[i - 3] if i >= 3 else 0, prev[i], prev[i - 3] if i >= 3 else 0
            if kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
            else:
                pred = (0, a, b, (a + b) // 2)[kind]
            line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, 3)])
        prev = line
    return Image(width, height, rows)


def rgb(c):
    return "%d,%d,%d" % c


def draw_text(program, size, background, ink, pen, text, font=None):
    """What genv draws for text (bytes, passed as they are) at pen on a plain
    canvas of size: (twidth of the text, Image)."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "text.bmp")
        args = [program, out, str(size[0]), str(size[1]), rgb(background), rgb(ink),
                str(pen[0]), str(pen[1]), text]
        if font:
            args += [font[0], str(font[1])]
        r = subprocess.run(args, capture_output=True, timeout=60,
                           env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
        check(r.returncode == 0, "text_picture failed (status %d): %s"
              % (r.returncode, r.stderr.decode(errors="replace").strip()))
        return int(r.stdout), load_bmp(out)


def wait_for(p, shows, what, timeout=10):
    """Takes screenshots until shows(image) is true; returns that image."""
    deadline = time.monotonic() + timeout
    while True:
        image = p.screenshot()
        if shows(image):
            return image
        if not p.running():
            raise Failure("program ended (status %s) while waiting for %s" % (p.wait(0), what))
        if time.monotonic() > deadline:
            raise Failure("the window did not show %s within %d s" % (what, timeout))
        time.sleep(0.05)


def wait_for_bmp(p, path, timeout=10):
    """Waits until the running program has written the whole BMP file (its
    length is the one in its header) and returns it as an Image."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(path, "rb") as f:
                data = f.read()
            if len(data) >= 6 and int.from_bytes(data[2:6], "little") == len(data):
                return load_bmp(path)
        except FileNotFoundError:
            pass
        check(time.monotonic() < deadline, "%s not written within %d s" % (path, timeout))
        check(p.running(), "program ended (status %s) without writing %s" % (p.wait(0), path))
        time.sleep(0.05)


def xdotool(display, *args):
    """Runs xdotool on the display: for presses and moves that Program has no call for."""
    r = subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=display),
                       capture_output=True, text=True, timeout=20)
    check(r.returncode == 0, "xdotool %s failed: %s" % (" ".join(map(str, args)), r.stderr.strip()))
