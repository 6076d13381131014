#!/usr/bin/env python3
"""Grades a class: runs every program of a folder against one genv script, a
few at a time and each with a time limit, and writes a table of how each ended
and what it showed.

    tools/grade.py [--reference NAME] [--timeout S] [--jobs N] SCRIPT PROGRAMS OUT

Each executable file in PROGRAMS runs in a folder of its own, OUT/<name>/, with
GENV_SCRIPT=SCRIPT and SDL's dummy video driver, so no display is needed; the
pictures its script's `shot` lines take land there. OUT/index.html shows the
programs one a row with their pictures side by side, OUT/results.csv holds the
same: exit status ("timeout" past the limit), output, and for each picture how
many pixels differ from the reference program's (a picture of another size
differs in every pixel that the two do not share).
"""
import argparse
import concurrent.futures
import csv
import html
import os
import signal
import struct
import subprocess
import sys
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bmp2png import read_bmp  # noqa: E402

SHOWN = 2000  # characters of output the table shows; the files keep it all


def shots(script):
    """The picture files a script's shot lines write, in order."""
    names = []
    with open(script, encoding="utf-8") as f:
        for line in f:
            words = line.strip().split(None, 1)
            if len(words) == 2 and words[0].lower() == "shot" and words[1] not in names:
                names.append(words[1])
    return names


def read_png(path):
    """An 8-bit RGB or RGBA PNG without interlacing, as genv saves it: (width, height, rows of RGB bytes)."""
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
    raw, stride, rows, prev = zlib.decompress(idat), width * step, [], bytearray(width * step)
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


def read_picture(path):
    """(width, height, rows of RGB bytes) of a BMP or PNG file, whatever its name; None if it cannot be read."""
    try:
        with open(path, "rb") as f:
            magic = f.read(4)
        return read_png(path) if magic == b"\x89PNG" else read_bmp(path)
    except (OSError, ValueError, struct.error, zlib.error, IndexError):
        return None


def differing_pixels(a, b):
    """How many pixels of two pictures differ; outside their common part every pixel counts."""
    (aw, ah, arows), (bw, bh, brows) = a, b
    w, h = min(aw, bw), min(ah, bh)
    same = sum(1 for y in range(h) for x in range(0, 3 * w, 3) if arows[y][x:x + 3] == brows[y][x:x + 3])
    return aw * ah + bw * bh - w * h - same


def run(program, script, folder, timeout):
    """Runs one program in its folder; its exit status ("timeout", "signal N") and output."""
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):  # nothing from an earlier run may pass for this one's
        path = os.path.join(folder, name)
        if os.path.isfile(path) or os.path.islink(path):
            os.remove(path)
    env = {k: v for k, v in os.environ.items() if k not in ("SDL_VIDEODRIVER", "GENV_RECORD")}
    env["GENV_SCRIPT"] = os.path.abspath(script)
    with open(os.path.join(folder, "stdout.txt"), "wb") as out, open(os.path.join(folder, "stderr.txt"), "wb") as err:
        # A session of its own, so that a program past its time goes with everything it started.
        p = subprocess.Popen([os.path.abspath(program)], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                             stdout=out, stderr=err, start_new_session=True)
        try:
            code = p.wait(timeout)
            status = str(code) if code >= 0 else "signal %d" % -code
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            status = "timeout"
    texts = []
    for name in ("stdout.txt", "stderr.txt"):
        with open(os.path.join(folder, name), "rb") as f:
            texts.append(f.read().decode("utf-8", errors="replace"))
    return status, texts[0], texts[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("script", help="the genv script every program runs against")
    parser.add_argument("programs", help="the folder of programs")
    parser.add_argument("out", help="where the table, the pictures and the outputs go")
    parser.add_argument("--reference", help="the program (a name in the folder) whose pictures the others are held to")
    parser.add_argument("--timeout", type=float, default=60, help="seconds each program may run (60)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="programs run at once")
    args = parser.parse_args()

    names = sorted(n for n in os.listdir(args.programs)
                   if os.path.isfile(os.path.join(args.programs, n)) and os.access(os.path.join(args.programs, n), os.X_OK))
    if not names:
        sys.exit("grade: no programs in %s" % args.programs)
    if args.reference and args.reference not in names:
        sys.exit("grade: the reference %s is not a program in %s" % (args.reference, args.programs))
    pictures = shots(args.script)
    os.makedirs(args.out, exist_ok=True)

    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        runs = dict(zip(names, pool.map(
            lambda n: run(os.path.join(args.programs, n), args.script, os.path.join(args.out, n), args.timeout),
            names)))

    def picture(name, shot):
        return read_picture(os.path.join(args.out, name, shot))

    reference = {shot: picture(args.reference, shot) for shot in pictures} if args.reference else {}
    rows = []
    for name in names:
        status, out, err = runs[name]
        cells = []
        for shot in pictures:
            mine = picture(name, shot)
            if mine is None:
                cells.append("missing")
            elif not args.reference:
                cells.append("")
            elif reference[shot] is None:
                cells.append("no reference")
            else:
                cells.append(differing_pixels(mine, reference[shot]))
        rows.append((name, status, out, err, cells))

    with open(os.path.join(args.out, "results.csv"), "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["program", "status", "stdout", "stderr"] + ["%s differing pixels" % s for s in pictures])
        for name, status, out, err, cells in rows:
            w.writerow([name, status, out, err] + cells)

    e = html.escape
    page = ["<!DOCTYPE html>", '<html><head><meta charset="utf-8"><title>%s</title>' % e(os.path.basename(args.script)),
            "<style>table{border-collapse:collapse}td,th{border:1px solid #999;padding:4px;vertical-align:top}"
            "pre{max-width:30em;max-height:12em;overflow:auto;margin:0}img{image-rendering:pixelated}"
            ".ref{background:#eef}</style></head><body>",
            "<h1>%s</h1>" % e(os.path.basename(args.script)),
            "<p>%d programs of %s%s</p>" % (len(names), e(args.programs),
                                          ", held to %s" % e(args.reference) if args.reference else ""),
            "<table><tr><th>program</th><th>status</th><th>output</th>" +
            "".join("<th>%s</th>" % e(s) for s in pictures) + "</tr>"]
    for name, status, out, err, cells in rows:
        row = '<tr class="ref">' if name == args.reference else "<tr>"
        row += "<td>%s</td><td>%s</td>" % (e(name), e(status))
        row += "<td><pre>%s</pre>%s</td>" % (e(out[:SHOWN]), "<pre>%s</pre>" % e(err[:SHOWN]) if err else "")
        for shot, cell in zip(pictures, cells):
            src = urllib.parse.quote(name) + "/" + urllib.parse.quote(shot)
            img = "" if cell == "missing" else '<img src="%s" alt="%s"><br>' % (e(src), e(shot))
            what = cell if isinstance(cell, str) else "%d pixels differ" % cell
            row += "<td>%s%s</td>" % (img, e(what))
        page.append(row + "</tr>")
    page.append("</table></body></html>")
    with open(os.path.join(args.out, "index.html"), "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")
    print("grade: %d programs, table in %s" % (len(names), os.path.join(args.out, "index.html")))


if __name__ == "__main__":
    main()
