#!/usr/bin/env python3
"""Grades a class: runs every program of a folder against one genv script, a
few at a time, each in a sandbox of its own, and writes a table of how each
ended and what it showed.

    tools/grade.py [--reference NAME] [--timeout S] [--jobs N] [--share DIR]...
                   [--build BUILD] [--runner GENV_RUN] SCRIPT PROGRAMS OUT

Each executable file in PROGRAMS runs through genv-run, the classroom's
sandboxed runner: no network, nothing of the machine writable but its own
folder OUT/<name>/, where the pictures its script's `shot` lines take land, and
nothing of the other programs, of their results or of the teacher's files
visible (the script and the program are copies, read-only; --share names a
folder, such as the exercise's pictures, that every program may read). It runs
with GENV_SCRIPT=SCRIPT and SDL's dummy video driver, so no display is needed,
and is stopped at its time limit with everything it started. A file NAME.cpp is
a student's source: it is compiled first, in a sandbox too, with g++ against
genv's desktop library (BUILD/genv/libgenv.a, build/ beside tools/ by default).
Every program runs twice, to catch one whose pictures are not the same each time.

OUT/index.html shows the reference first, then the programs one a row, and a
summary line: how each ended in plain words ("did not compile: <first error>",
"exit status 3", "crashed: bad memory access", "ran out of time"), the seconds
it took, the first 64 KiB of its output with the whole output's size, whether
its two runs differed, and each picture as a thumbnail with how many pixels
differ from the reference program's (a picture of another size differs in every
pixel that the two do not share) and a picture of where, in OUT/differences/;
then the pictures the program saved itself. OUT/results.csv holds the same, and
OUT/results.json too, for programs that read it (the classroom server): every
file it names is a path in OUT.
"""
import argparse
import concurrent.futures
import csv
import html
import json
import math
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bmp2png import read_bmp, write_png  # noqa: E402

SHOWN = 2000  # characters of output the page shows; the CSV and OUT/<name>/output.txt keep what the runner kept
KEPT = 64 << 10  # bytes of a program's output the runner keeps (the whole size is counted)
PICTURE_BYTES = 64 << 20  # a file under a shot's name larger than this is not read
PICTURE_PIXELS = 1 << 24  # nor a picture of more pixels than this
# grade.py's own files and folders in OUT; no program's folder takes their names.
OWN_FILES = ("index.html", "results.csv", "results.json", "results.json.part", "differences")
DIFFERENT = b"\xff\x00\x00"  # a pixel of a difference picture where the two pictures differ


def shots(script):
    """The picture files a script's shot lines write, in order, read by genv's rules: the name runs from
    the one blank after `shot` to the line's end or a comment (a # after a blank), blanks at its end dropped."""
    names = []
    with open(script, "rb") as f:
        for raw in f.read().split(b"\n"):
            try:
                text = raw.decode("utf-8").rstrip(" \t\r")
            except UnicodeDecodeError:
                continue  # genv refuses the whole script
            start = len(text) - len(text.lstrip(" \t"))
            end = start
            while end < len(text) and text[end] not in " \t":
                end += 1
            if text[start:end].lower() != "shot":
                continue
            rest = text[end + 1:]
            for k, c in enumerate(rest):
                if c == "#" and (k == 0 or rest[k - 1] in " \t"):
                    rest = rest[:k]
                    break
            rest = rest.rstrip(" \t")
            if rest and rest not in names:
                names.append(rest)
    return names


def inside(shot):
    """Whether a shot's name stays in the program's folder (neither absolute nor climbing out with ..)."""
    return not os.path.isabs(shot) and ".." not in shot.split("/")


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
    if width * height > PICTURE_PIXELS:
        raise ValueError("%s: %d x %d pixels is more than a picture is read with" % (path, width, height))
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


def read_picture(folder, shot):
    """(width, height, rows of RGB bytes) of the BMP or PNG file a program left under a shot's name in its
    folder, whatever its name; a string saying why when there is none to read. A program may leave anything
    there: a link, a FIFO, a huge file or a header with billions of pixels is refused, never followed,
    waited on or decoded."""
    if not inside(shot):
        return "not read: outside the program's folder"
    path = folder
    for part in shot.split("/"):
        path = os.path.join(path, part)
        try:
            mode = os.lstat(path).st_mode
        except OSError:
            return "missing"
        if stat.S_ISLNK(mode):
            return "not read: a link"
    if not stat.S_ISREG(mode):
        return "not read: not a file"
    if os.path.getsize(path) > PICTURE_BYTES:
        return "not read: larger than %d MiB" % (PICTURE_BYTES >> 20)
    try:
        with open(path, "rb") as f:
            head = f.read(26)
        if head[:2] == b"BM":
            width, height = struct.unpack_from("<ii", head, 18)
            if width <= 0 or height == 0 or width * abs(height) > PICTURE_PIXELS:
                return "not read: %d x %d pixels" % (width, abs(height))
        return read_png(path) if head[:4] == b"\x89PNG" else read_bmp(path)
    except (OSError, ValueError, struct.error, zlib.error, IndexError):
        return "not a picture"


def differing_pixels(a, b):
    """How many pixels of two pictures differ; outside their common part every pixel counts."""
    (aw, ah, arows), (bw, bh, brows) = a, b
    w, h = min(aw, bw), min(ah, bh)
    same = 0
    for y in range(h):
        a, b = arows[y][:3 * w], brows[y][:3 * w]
        # Rows that are the same are counted whole; only the others pixel by pixel.
        same += w if a == b else sum(1 for x in range(0, 3 * w, 3) if a[x:x + 3] == b[x:x + 3])
    return aw * ah + bw * bh - w * h - same


def difference_picture(mine, reference, path):
    """Writes a picture of where two differ: red where they differ or only one has a pixel, white where
    neither has, elsewhere the reference's pixels in pale grey (never red)."""
    (aw, ah, arows), (bw, bh, brows) = mine, reference
    rows = []
    for y in range(max(ah, bh)):
        row = bytearray()
        for x in range(0, 3 * max(aw, bw), 3):
            a = arows[y][x:x + 3] if y < ah and x < 3 * aw else None
            b = brows[y][x:x + 3] if y < bh and x < 3 * bw else None
            if a is None and b is None:
                row += b"\xff\xff\xff"
            elif a != b:
                row += DIFFERENT
            else:
                grey = 160 + (b[0] + b[1] + b[2]) // 9
                row += bytes((grey, grey, grey))
        rows.append(bytes(row))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_png(path, max(aw, bw), max(ah, bh), rows)


def runner(given):
    """The sandboxed runner: --runner, else GENV_RUN, else the build's, else genv-run on the PATH."""
    here = os.path.dirname(os.path.abspath(__file__))
    for path in (given, os.environ.get("GENV_RUN"), os.path.join(here, "..", "build", "classroom", "genv-run"),
                 shutil.which("genv-run")):
        if path and os.access(path, os.X_OK):
            return os.path.abspath(path)
    sys.exit("grade: genv-run, the sandboxed runner, is not built (configure with -DGENV_CLASSROOM=ON)"
             " or not found (--runner)")


def clear(folder):
    """An empty folder at folder: nothing from an earlier run may pass for this one's."""
    if os.path.islink(folder) or (os.path.exists(folder) and not os.path.isdir(folder)):
        os.remove(folder)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


def kept_output(folder):
    """The output the runner kept, from the file it wrote after the job had ended."""
    path = os.path.join(folder, "output.txt")
    try:
        if not stat.S_ISREG(os.lstat(path).st_mode):
            return ""
        with open(path, "rb") as f:
            return f.read(KEPT).decode("utf-8", errors="replace")
    except OSError:
        return ""


def run(genv_run, program, script, folder, timeout, shared):
    """Runs one program (a copy, in a read-only folder) in its folder through the sandboxed runner:
    (how it ended in plain words, the first 64 KiB of its output, the whole output's size, seconds)."""
    clear(folder)
    # A library path set for grading (another SDL 1.2, say) holds for the programs too, its folders read-only.
    libraries = [d for d in os.environ.get("LD_LIBRARY_PATH", "").split(":") if os.path.isabs(d) and os.path.isdir(d)]
    command = [genv_run, "--run", "--time", str(max(1, math.ceil(timeout))), "--job", folder,
               "--ro", os.path.dirname(program), "--ro", os.path.dirname(script),
               *[word for path in shared + libraries for word in ("--ro", path)],
               *(["--env", "LD_LIBRARY_PATH=" + ":".join(libraries)] if libraries else []),
               "--env", "GENV_SCRIPT=" + script, "--env", "SDL_AUDIODRIVER=dummy",
               # A program built with the sanitizers (on a sanitizer build of genv) leaves its crashes to the
               # kernel, so that they read as any program's: "crashed: division by zero", not "exit status 1".
               "--env", "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0",
               "--env", "PATH=/usr/local/bin:/usr/bin:/bin", "--env", "HOME=" + folder, "--", program]
    r = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout + 60)
    try:
        result = json.loads(r.stdout.decode("utf-8").strip().splitlines()[-1])
    except (ValueError, IndexError):
        sys.exit("grade: the runner gave no result for %s: %s" % (program, r.stderr.decode("utf-8", "replace")))
    output = kept_output(folder) if result["how"] != "not_started" else result["words"]
    return result["words"], output, result["output_size"], result["seconds"]


def saved_pictures(folder, shots):
    """The pictures a program saved in its folder besides its shots: plain BMP and PNG files that read."""
    names = []
    for name in sorted(os.listdir(folder)):
        if name not in shots and name.lower().endswith((".bmp", ".png")) and \
                not isinstance(read_picture(folder, name), str):
            names.append(name)
    return names


def first_error(output):
    """The line of a compiler's output a teacher reads first: its first error, else its first line."""
    lines = output.splitlines()
    for line in lines:
        if "error:" in line or "undefined reference" in line:
            return line.strip()[:300]
    return lines[0].strip()[:300] if lines else ""


def compile_source(genv_run, source, where, build):
    """Compiles a student's source in a sandbox of its own, in the folder where: the program, or None and
    why not in plain words."""
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    name = os.path.basename(source)
    job = os.path.join(where, "build")
    os.mkdir(job, 0o755)
    shutil.copyfile(source, os.path.join(job, name))
    program = os.path.join(job, name[:-len(".cpp")] or "program")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "sdl", "SDL_ttf", "x11"], capture_output=True,
                           text=True, check=True).stdout.split()
    try:  # a sanitizer build's library links only with the sanitizers
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            if "GENV_SANITIZE:BOOL=ON" in f.read().split("\n"):
                flags.append("-fsanitize=address,undefined")
    except OSError:
        pass
    command = [genv_run, "--compile", "--job", job, "--ro", os.path.join(repo, "genv"),
               "--ro", os.path.join(build, "genv"), "--env", "PATH=/usr/bin:/bin", "--env", "HOME=" + job, "--",
               "/usr/bin/g++", "-std=c++20", "-O2", name, "-I" + repo, os.path.join(build, "genv", "libgenv.a"),
               *flags, "-o", program]
    r = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    try:
        result = json.loads(r.stdout.decode("utf-8").strip().splitlines()[-1])
    except (ValueError, IndexError):
        return None, "did not compile: the runner gave no result"
    if result["words"] == "exit status 0" and os.path.isfile(program) and not os.path.islink(program):
        return program, ""
    output = kept_output(job) if result["how"] != "not_started" else ""
    why = first_error(output) if result["how"] == "exited" else result["words"]
    return None, "did not compile: " + (why or result["words"])


def folders(names):
    """Each program's folder in OUT: its name, unless that is one of grade.py's own files."""
    taken, out = set(names) | set(OWN_FILES), {}
    for name in names:
        folder = name
        if folder in OWN_FILES:
            while folder in taken:
                folder = "_" + folder
            taken.add(folder)
        out[name] = folder
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("script", help="the genv script every program runs against")
    parser.add_argument("programs", help="the folder of programs")
    parser.add_argument("out", help="where the table, the pictures and the outputs go")
    parser.add_argument("--reference", help="the program (a name in the folder) whose pictures the others are held to")
    parser.add_argument("--timeout", type=float, default=60, help="seconds each program may run (60)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="programs run at once")
    parser.add_argument("--share", action="append", default=[], metavar="DIR",
                        help="a folder every program may read, read-only (the exercise's pictures, fonts)")
    parser.add_argument("--build", help="the build whose genv/libgenv.a students' sources are linked with"
                                         " (build/ beside tools/)")
    parser.add_argument("--runner", help="the sandboxed runner, genv-run (found in build/classroom or on the PATH)")
    args = parser.parse_args()
    genv_run = runner(args.runner)

    names = sorted(n for n in os.listdir(args.programs)
                   if os.path.isfile(os.path.join(args.programs, n)) and
                   (n.endswith(".cpp") or os.access(os.path.join(args.programs, n), os.X_OK)))
    build = os.path.abspath(args.build or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    if any(n.endswith(".cpp") for n in names) and not os.path.isfile(os.path.join(build, "genv", "libgenv.a")):
        sys.exit("grade: the sources need genv built: no %s (--build)" % os.path.join(build, "genv", "libgenv.a"))
    if not names:
        sys.exit("grade: no programs in %s" % args.programs)
    if args.reference and args.reference not in names and args.reference + ".cpp" in names:
        args.reference += ".cpp"  # a source named as its program is
    if args.reference and args.reference not in names:
        sys.exit("grade: the reference %s is not a program in %s" % (args.reference, args.programs))
    if args.reference:  # the reference's row comes first
        names.remove(args.reference)
        names.insert(0, args.reference)
    pictures = shots(args.script)
    os.makedirs(args.out, exist_ok=True)
    out = os.path.abspath(args.out)
    shutil.rmtree(os.path.join(out, "differences"), ignore_errors=True)  # none of an earlier grading's
    folder = folders(names)

    # What a program sees of the teacher's: copies of the script and of the program, each alone in a
    # folder of its own that the sandbox shows read-only, so nothing a program does reaches the originals.
    stage = tempfile.mkdtemp(prefix="grade-")
    try:
        os.chmod(stage, 0o755)
        script = os.path.join(stage, "script", os.path.basename(args.script))
        os.mkdir(os.path.dirname(script), 0o755)
        shutil.copyfile(args.script, script)
        os.chmod(script, 0o644)
        shared = [os.path.abspath(d) for d in args.share]

        def grade_one(k, name):
            where = os.path.join(stage, str(k))
            os.mkdir(where, 0o755)
            if name.endswith(".cpp"):
                program, why = compile_source(genv_run, os.path.join(args.programs, name), where, build)
                if not program:
                    clear(os.path.join(out, folder[name]))
                    return why, "", 0, 0.0, ""
            else:
                program = os.path.join(where, name)
                shutil.copyfile(os.path.join(args.programs, name), program)
                os.chmod(program, 0o755)
            first = run(genv_run, program, script, os.path.join(out, folder[name]), args.timeout, shared)
            # Run again, to show a program whose pictures or ending are not the same every time.
            again = os.path.join(where, "again")
            second = run(genv_run, program, script, again, args.timeout, shared)
            differ = [shot for shot in pictures if read_picture(os.path.join(out, folder[name]), shot) !=
                      read_picture(again, shot)]
            if first[0].split(",")[0] != second[0].split(",")[0]:
                differ.insert(0, "how it ended (%s)" % second[0])
            return first + ("differ: " + ", ".join(differ) if differ else "same",)

        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            runs = dict(zip(names, pool.map(grade_one, range(len(names)), names)))
    finally:
        shutil.rmtree(stage, ignore_errors=True)

    def picture(name, shot):
        return read_picture(os.path.join(out, folder[name]), shot)

    reference = {shot: picture(args.reference, shot) for shot in pictures} if args.reference else {}
    rows, saved = [], {}
    for name in names:
        words, output, size, seconds, twice = runs[name]
        cells, shown = [], []
        for k, shot in enumerate(pictures):
            mine = picture(name, shot)
            shown.append(not isinstance(mine, str))
            if isinstance(mine, str):
                cells.append(mine)
            elif not args.reference:
                cells.append("")
            elif reference[shot] == "missing":  # a picture the reference never took: a quit it lacked, say
                cells.append("taken; %s took none" % args.reference)
            elif isinstance(reference[shot], str):
                cells.append("no reference")
            else:
                cells.append(differing_pixels(mine, reference[shot]))
                if cells[-1]:
                    difference_picture(mine, reference[shot], os.path.join(out, "differences", folder[name],
                                                                            "%d.png" % (k + 1)))
        rows.append((name, words, output, size, seconds, twice, cells, shown))
        saved[name] = saved_pictures(os.path.join(out, folder[name]), pictures)

    ended_well = sum(1 for row in rows if row[1] == "exit status 0" or row[1].startswith("exit status 0,"))
    summary = "%d programs: %d ended with exit status 0, %d did not" % (len(rows), ended_well, len(rows) - ended_well)
    unsteady = sum(1 for row in rows if row[5].startswith("differ"))
    if unsteady:
        summary += "; %d differed between two runs" % unsteady
    if args.reference and pictures:
        # A shot the reference never took (one after the key that quits it) is matched by taking none.
        same = sum(1 for row in rows[1:]
                   if all(cell == 0 if not isinstance(reference[shot], str) else
                          cell == "missing" if reference[shot] == "missing" else True
                          for cell, shot in zip(row[6], pictures)))
        summary += "; %d of the other %d took every picture as %s did" % (same, len(rows) - 1, args.reference)

    with open(os.path.join(out, "results.csv"), "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["program", "result", "output", "output size", "seconds", "two runs"] +
                   ["%s differing pixels" % s for s in pictures])
        for name, words, output, size, seconds, twice, cells, _ in rows:
            w.writerow([name, words, output, size, "%.1f" % seconds, twice] + cells)

    def results_json():
        """The table for programs: each picture with its file and difference picture, as paths in OUT."""
        programs = []
        for name, words, output, size, seconds, twice, cells, shown in rows:
            shots_of = []
            for k, (shot, cell, there) in enumerate(zip(pictures, cells, shown)):
                counted = not isinstance(cell, str) and cell != ""
                shots_of.append({
                    "shot": shot, "file": folder[name] + "/" + shot if there else None,
                    "differing": cell if counted else None,
                    "difference": "differences/%s/%d.png" % (folder[name], k + 1) if counted and cell else None,
                    "words": ("%d pixels differ" % cell if cell else "equal") if counted else cell})
            programs.append({"program": name, "result": words, "output": output, "output_size": size,
                             "seconds": round(seconds, 3), "two_runs": twice, "pictures": shots_of,
                             "saved": [folder[name] + "/" + p for p in saved[name]]})
        return {"script": os.path.basename(args.script), "reference": args.reference, "shots": pictures,
                "summary": summary, "programs": programs}

    # Written whole, then renamed: a reader never finds half of it.
    with open(os.path.join(out, "results.json.part"), "w", encoding="utf-8") as f:
        json.dump(results_json(), f, ensure_ascii=False)
    os.replace(os.path.join(out, "results.json.part"), os.path.join(out, "results.json"))

    e = html.escape
    page = ["<!DOCTYPE html>", '<html><head><meta charset="utf-8"><title>%s</title>' % e(os.path.basename(args.script)),
            "<style>table{border-collapse:collapse}td,th{border:1px solid #999;padding:4px;vertical-align:top}"
            "pre{max-width:30em;max-height:12em;overflow:auto;margin:0}"
            # Every picture as a thumbnail of one size, whatever its own; a click opens it whole.
            "img{width:160px;height:120px;object-fit:contain;image-rendering:pixelated;background:#ddd}"
            ".ref{background:#eef}</style></head><body>",
            "<h1>%s</h1>" % e(os.path.basename(args.script)),
            "<p>%d programs of %s%s</p>" % (len(names), e(args.programs),
                                          ", held to %s" % e(args.reference) if args.reference else ""),
            '<p class="summary">%s</p>' % e(summary),
            "<table><tr><th>program</th><th>result</th><th>seconds</th><th>output</th>" +
            "".join("<th>%s</th>" % e(s) for s in pictures) + "<th>pictures it saved</th></tr>"]
    for name, words, output, size, seconds, twice, cells, shown in rows:
        row = '<tr class="ref">' if name == args.reference else "<tr>"
        marked = "<br><b>two runs %s</b>" % e(twice) if twice.startswith("differ") else ""
        row += "<td>%s</td><td>%s%s</td><td>%.1f</td>" % (e(name), e(words), marked, seconds)
        row += "<td><pre>%s</pre>%s</td>" % (e(output[:SHOWN]), "%d bytes in all" % size if size > SHOWN else "")
        for k, (shot, cell, there) in enumerate(zip(pictures, cells, shown)):
            src = urllib.parse.quote(folder[name]) + "/" + urllib.parse.quote(shot)
            img = '<a href="%s"><img src="%s" alt="%s"></a>' % (e(src), e(src), e(shot)) if there else ""
            if there and not isinstance(cell, str) and cell:
                diff = "differences/%s/%d.png" % (urllib.parse.quote(folder[name]), k + 1)
                img += '<a href="%s"><img src="%s" alt="where %s differs"></a>' % (e(diff), e(diff), e(shot))
            img += "<br>" if img else ""
            what = cell if isinstance(cell, str) else "%d pixels differ" % cell
            row += "<td>%s%s</td>" % (img, e(what))
        row += "<td>%s</td>" % "".join(
            '<a href="%s"><img src="%s" alt="%s"></a>' % (e(src), e(src), e(picture)) for picture in saved[name]
            for src in [urllib.parse.quote(folder[name]) + "/" + urllib.parse.quote(picture)])
        page.append(row + "</tr>")
    page.append("</table></body></html>")
    with open(os.path.join(out, "index.html"), "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")
    print("grade: %s; table in %s" % (summary, os.path.join(args.out, "index.html")))


if __name__ == "__main__":
    main()
