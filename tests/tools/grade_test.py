"""The grading example on the examples: a folder of the three examples, a
program that never ends and one that fails, graded against one script with the
input example as the reference. The table must give each program's status and
output, its pictures, and 0 differing pixels exactly where a picture is the
reference's; grading again gives the same table. Then a second class: pictures
the reference's where the sizes meet but larger, smaller or wider and shorter
differ in exactly the pixels outside that part, and a program graded again into
the same folder that now dies before its shots shows none. Projects: a folder's
sources compiled together, its files and the exercise's (--files) beside each
run, read-only, with DejaVu Sans in the sandbox; a class held to a reference's
pictures from before (--reference-pictures).

Usage: grade_test.py <grade.py> <example_text> <example_input> <example_sprite>
"""
import base64
import csv
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from bmp2png import read_bmp, read_png, write_png  # noqa: E402
import grade as grade_py  # noqa: E402
from xwindow import check, run_test  # noqa: E402

# The examples' pictures, which the sprite example reads: shared with every program, read-only.
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")

SCRIPT = """# every program gets the same keys
wait 300
type ő
move 120 150
click left 120 150
shot first.bmp
key Up
wait 200
shot second.bmp
key Escape
"""


def grade(tool, work):
    """Grades work/class against work/test.script into work/out, named as a teacher in work types them."""
    r = subprocess.run([sys.executable, tool, "--reference", "input", "--timeout", "5", "--jobs", "2",
                        "--share", EXAMPLES, "test.script", "class", "out"], cwd=work, capture_output=True, text=True, timeout=120)
    out = os.path.join(work, "out")
    check(r.returncode == 0, "grade.py ended with %d: %s" % (r.returncode, r.stderr))
    with open(os.path.join(out, "results.csv"), newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
        page = f.read()
    return rows, page


def grade_into(tool, work, programs, out):
    """Grades work/programs into work/out with the input example as the reference; the table by program."""
    r = subprocess.run([sys.executable, tool, "--reference", "input", "--timeout", "5", "--jobs", "2",
                        "--share", EXAMPLES, "test.script", programs, out], cwd=work, capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "grade.py ended with %d: %s" % (r.returncode, r.stderr))
    with open(os.path.join(work, out, "results.csv"), newline="", encoding="utf-8") as f:
        return {row[0]: row[1:] for row in list(csv.reader(f))[1:]}


def copy_of(picture, name):
    """Shell lines that write the picture's bytes as name: a program in its sandbox sees no file of the test's."""
    with open(picture, "rb") as f:
        data = base64.encodebytes(f.read()).decode("ascii")
    return "base64 -d > '%s' <<'END'\n%sEND\n" % (name, data)


def without_seconds(rows, page):
    """The table without the seconds each program took, which differ from run to run."""
    return [row[:4] + row[5:] for row in rows], re.sub(r"<td>[0-9]+\.[0-9]</td>", "", page)


def write_program(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


def pictures_of_other_sizes_and_a_program_that_dies_later(tool, work, inp):
    """Pictures of another size that are the reference's where the two meet differ in every
    pixel outside that part, however the sizes differ; and a program graded again into the
    same folder that now dies before its shots has none, whatever the last run left there."""
    programs = os.path.join(work, "others")
    os.mkdir(programs)
    os.symlink(inp, os.path.join(programs, "input"))
    shots = ("first.bmp", "second.bmp")
    refs = {shot: read_bmp(os.path.join(work, "out", "input", shot)) for shot in shots}
    w, h, _ = refs["first.bmp"]
    # (name, columns added or taken, rows added or taken): the reference's pixels where both
    # have them, magenta beyond.
    resized = [("wider_taller", 3, 2), ("narrower_shorter", -5, -4), ("wider_shorter", 7, -3)]
    want = {}
    for name, dw, dh in resized:
        copies = []
        for shot in shots:
            _, _, rows = refs[shot]
            out_rows = [(rows[y][:3 * (w + dw)] if y < h else b"") for y in range(h + dh)]
            out_rows = [row + b"\xff\x00\xff" * (w + dw - len(row) // 3) for row in out_rows]
            picture = os.path.join(work, "%s_%s.png" % (name, shot))
            write_png(picture, w + dw, h + dh, out_rows)
            copies.append(copy_of(picture, shot))
        write_program(os.path.join(programs, name), "".join(copies))
        common = min(w, w + dw) * min(h, h + dh)
        want[name] = str(w * h + (w + dw) * (h + dh) - 2 * common)
    # First a copy of the reference's pictures, then a death before the first shot.
    same = "".join(copy_of(os.path.join(work, "out", "input", shot), shot) for shot in shots)
    write_program(os.path.join(programs, "dies_later"), same)

    table = grade_into(tool, work, "others", "others_out")
    for name, _, _ in resized:
        check(table[name][5:] == [want[name], want[name]],
              "%s differs from the reference in %s pixels, not %s" % (name, table[name][5:], want[name]))
        # Beside each, a picture of where it differs: red in exactly the pixels counted.
        for k in (1, 2):
            _, _, rows = read_png(os.path.join(work, "others_out", "differences", name, "%d.png" % k))
            red = sum(row[x:x + 3] == b"\xff\x00\x00" for row in rows for x in range(0, len(row), 3))
            check(str(red) == want[name], "%s's difference picture %d has %d red pixels" % (name, k, red))
    with open(os.path.join(work, "others_out", "index.html"), encoding="utf-8") as f:
        check('<a href="differences/wider_taller/2.png"><img src="differences/wider_taller/2.png"' in f.read(),
              "the table does not show where wider_taller's second picture differs")
    check(not os.path.exists(os.path.join(work, "others_out", "differences", "dies_later")),
          "a picture the same as the reference's has a difference picture")
    check(table["dies_later"][:3] + table["dies_later"][4:] == ["exit status 0", "", "0", "same", "0", "0"],
          "dies_later's first run: %s" % table["dies_later"])

    write_program(os.path.join(programs, "dies_later"), "echo 'no pictures' >&2\nexit 4\n")
    table = grade_into(tool, work, "others", "others_out")
    check(table["dies_later"][:3] + table["dies_later"][4:] == ["exit status 4", "no pictures\n", "12", "same", "missing",
                                                               "missing"],
          "graded again, a program that dies before its shots gave %s" % table["dies_later"])
    for shot in shots:
        check(not os.path.exists(os.path.join(work, "others_out", "dies_later", shot)),
              "the last run's %s is still beside the program that now took none" % shot)

# Up to its first shot, the same as SCRIPT: the same first picture.
HOSTILE_SCRIPT = """wait 300
type ő
move 120 150
click left 120 150
shot first.bmp # the first picture: the comment is no part of its name
shot  second.bmp
shot ../escape.bmp
key Escape
"""


def bmp_header(width, height):
    """A 24-bit BMP file's headers alone, for a picture of width x height."""
    return (b"BM" + struct.pack("<IHHI", 54, 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 2835, 2835, 0, 0))


def hostile_class(tool, work, inp):
    """Programs that try to reach past their own folder, and files that no reader should trust under a
    shot's name: none changes the teacher's files, the reference's results or another's; grade.py reads
    no file it should not and ends. Shot lines are read by genv's rules: a comment ends the name, the
    second of two blanks starts it, and a name that climbs out of the folder is never read."""
    programs, out = os.path.join(work, "hostile"), os.path.join(work, "hostile_out")
    os.mkdir(programs)
    os.mkdir(out)
    os.symlink(inp, os.path.join(programs, "input"))
    os.symlink(inp, os.path.join(programs, "index.html"))
    script = os.path.join(work, "hostile.script")
    with open(script, "w", encoding="utf-8") as f:
        f.write(HOSTILE_SCRIPT)
    reference_first = os.path.join(work, "out", "input", "first.bmp")  # the input example's, graded before
    with open(reference_first, "rb") as f:
        reference_bytes = f.read()
    # A teacher's file where a shot that climbs out of a program's folder would land.
    shutil.copyfile(reference_first, os.path.join(out, "escape.bmp"))
    for name, header in (("huge.bmp", bmp_header(65536, 32768)), ("tall.bmp", bmp_header(0, 2 ** 31 - 1))):
        with open(os.path.join(work, name), "wb") as f:
            f.write(header)
    mine = copy_of(reference_first, "first.bmp") + copy_of(reference_first, " second.bmp")
    write_program(os.path.join(programs, "writes_script"),
                  'echo "key Escape" > "$GENV_SCRIPT"; echo "wait x" > \'%s\'; %s' % (script, mine))
    write_program(os.path.join(programs, "over_reference"),
                  copy_of(os.path.join(work, "tall.bmp"), "garbage") +
                  "for f in ../input/first.bmp '%s/input/first.bmp' ../*/first.bmp; do cp garbage \"$f\"; done\n"
                  % out + mine)
    write_program(os.path.join(programs, "late_writer"),
                  mine + "cp first.bmp saved.bmp\n(sleep 1; echo garbage > first.bmp; echo garbage > ' second.bmp') > /dev/null 2>&1 &\n")
    write_program(os.path.join(programs, "traps"),
                  "mkfifo first.bmp other.bmp\n" + copy_of(os.path.join(work, "huge.bmp"), " second.bmp"))
    write_program(os.path.join(programs, "zero_wide"), copy_of(os.path.join(work, "tall.bmp"), "first.bmp") +
                  "ln -s '%s' ' second.bmp'\n" % reference_first)
    write_program(os.path.join(programs, "chatty"), "head -c 100000 /dev/zero | tr '\\0' a\n")
    write_program(os.path.join(programs, "endless"), "exec yes spam\n")
    write_program(os.path.join(programs, "crashes"), "kill -SEGV $$\n")
    # A 2 x 2 picture of pixels new in every run.
    with open(os.path.join(work, "small.bmp"), "wb") as f:
        f.write(bmp_header(2, 2))
    write_program(os.path.join(programs, "unsteady"), copy_of(os.path.join(work, "small.bmp"), "first.bmp") +
                  "head -c 16 /dev/urandom >> first.bmp\n")

    r = subprocess.run([sys.executable, tool, "--reference", "input", "--timeout", "5", "--jobs", "2",
                        "hostile.script", "hostile", "hostile_out"], cwd=work, capture_output=True, text=True,
                       timeout=120)
    check(r.returncode == 0, "grade.py ended with %d: %s" % (r.returncode, r.stderr))
    with open(os.path.join(out, "results.csv"), newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    check(rows[0][6:] == ["first.bmp differing pixels", " second.bmp differing pixels",
                          "../escape.bmp differing pixels"], "the shots read from the script: %s" % rows[0][6:])
    table = {row[0]: row[1:] for row in rows[1:]}
    check(rows[1][0] == "input", "the reference's row is not the first: %s" % rows[1])
    outside = "not read: outside the program's folder"
    # The last three copy the reference's first picture as both of theirs: its second is the same.
    for name in ("input", "index.html", "writes_script", "over_reference", "late_writer"):
        check(table[name][4:] == ["same", "0", "0", outside], "%s: %s" % (name, table[name]))
    check(os.path.exists(os.path.join(out, "input", " second.bmp")),
          "genv and grade.py read the shot line with two blanks differently")
    with open(script, encoding="utf-8") as f:
        check(f.read() == HOSTILE_SCRIPT, "a program changed the teacher's script")
    with open(os.path.join(out, "input", "first.bmp"), "rb") as f:
        check(f.read() == reference_bytes, "a program changed the reference's picture")
    time.sleep(2)  # a child left running would have rewritten the pictures by now
    with open(os.path.join(out, "late_writer", "first.bmp"), "rb") as f:
        check(f.read() == reference_bytes, "a child left running rewrote a picture after the table was made")
    # Run by root, a job's folder is a file system of its own, of which only regular files and folders
    # come back: the FIFO and the link never reach grade.py. Run by anyone else, grade.py meets them.
    own_disk = os.geteuid() == 0
    check(table["traps"][5:7] == ["missing" if own_disk else "not read: not a file", "not read: 65536 x 32768 pixels"],
          "traps: %s" % table["traps"])
    check(table["zero_wide"][5:7] == ["not read: 0 x 2147483647 pixels", "missing" if own_disk else "not read: a link"],
          "zero_wide: %s" % table["zero_wide"])
    with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
        page = f.read()
    check(page.startswith("<!DOCTYPE html>") and "<td>index.html</td>" in page,
          "the table and the program named index.html: %s" % page[:200])
    check(os.path.exists(os.path.join(out, "_index.html", "first.bmp")), "the program named index.html took no picture")
    check(table["chatty"][:3] == ["exit status 0, output cut at 64 KiB of 100000 bytes", "a" * 65536, "100000"],
          "chatty: %s" % [cell[:80] for cell in table["chatty"]])
    check(table["endless"][0].startswith("stopped: too much output, output cut at 64 KiB of ") and
          len(table["endless"][1]) == 65536 and int(table["endless"][2]) > 65536,
          "endless: %s" % [cell[:80] for cell in table["endless"]])
    check(table["crashes"][0] == "crashed: bad memory access", "crashes: %s" % table["crashes"])
    check(table["unsteady"][4] == "differ: first.bmp", "unsteady: %s" % table["unsteady"])
    check("two runs differ: first.bmp" in page, "the page does not mark the program whose two runs differ")
    check('<img src="late_writer/saved.bmp"' in page and "traps/other.bmp" not in page,
          "the pictures a program saved itself, and only those, are not shown")
    summary = ("11 programs: 9 ended with exit status 0, 2 did not; 1 differed between two runs; "
               "4 of the other 10 took every picture as input did")
    check(summary in page and summary in r.stdout, "no summary line: %s" % r.stdout)


def sources(tool, work, inp):
    """Students' sources beside the programs: each compiled in the sandbox against genv's library, one
    that does not compile with its first error in its row, and none of a host file in any message."""
    programs = os.path.join(work, "sources")
    os.mkdir(programs)
    os.symlink(inp, os.path.join(programs, "input"))
    shutil.copyfile(os.path.join(EXAMPLES, "input.cpp"), os.path.join(programs, "mine.cpp"))
    with open(os.path.join(programs, "broken.cpp"), "w") as f:
        f.write("#include <genv/graphics.hpp>\nint main() {\n    return undeclared;\n}\n")
    with open(os.path.join(programs, "peek.cpp"), "w") as f:
        f.write('#include "/etc/passwd"\n')
    build = os.path.dirname(os.path.dirname(inp))  # the examples' build, whose libgenv.a the sources take
    r = subprocess.run([sys.executable, tool, "--reference", "input", "--timeout", "5", "--jobs", "2",
                        "--build", build, "test.script", "sources", "sources_out"], cwd=work, capture_output=True,
                       text=True, timeout=240)
    check(r.returncode == 0, "grade.py ended with %d: %s" % (r.returncode, r.stderr))
    with open(os.path.join(work, "sources_out", "results.csv"), newline="", encoding="utf-8") as f:
        text = f.read()
    table = {row[0]: row[1:] for row in list(csv.reader(text.splitlines()))[1:]}
    check(table["mine.cpp"][0] == "exit status 0" and table["mine.cpp"][4:] == ["same", "0", "0"],
          "the input example's source, compiled: %s" % table["mine.cpp"])
    check(table["broken.cpp"][0].startswith("did not compile: broken.cpp:3:12: error:") and
          "undeclared" in table["broken.cpp"][0] and table["broken.cpp"][4:] == ["", "missing", "missing"],
          "broken.cpp: %s" % table["broken.cpp"])
    check(table["peek.cpp"][0].startswith("did not compile: peek.cpp:1:10: fatal error: /etc/passwd"),
          "peek.cpp: %s" % table["peek.cpp"])
    check("root:x:0" not in text, "a host file's content is in the table")


# A project's main.cpp: a picture of its own (apple.png), a level of the exercise's files (levels/1.txt),
# DejaVu Sans, and a box drawn by another source; it says what it found and whether it could change
# the files it was given.
PROJECT_MAIN = """#include <genv/graphics.hpp>
#include <fstream>
#include <iostream>
#include "parts/shape.hpp"
using namespace genv;
int main() {
    gout.open(120, 80);
    canvas apple;
    bool loaded = apple.load_image("apple.png");
    int x = 0;
    std::ifstream("levels/1.txt") >> x;
    bool font = gout.load_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14);
    if (loaded) gout.blitfrom(apple, 0, 0, -1, -1, 0, 0);
    draw_shape(x);
    gout << move_to(40, 50) << color(255, 255, 255) << text("Hi") << refresh;
    std::cout << "apple " << loaded << " level " << x << " font " << font;
    for (const char* name : {"apple.png", "levels/1.txt"})
        std::cout << " " << name << (std::ofstream(name, std::ios::app) << "x" << std::flush ? " written" : " kept");
    std::cout << std::endl;
    event ev;
    while (gin >> ev && ev.keycode != key_escape) {}
}
"""
HOSTILE = """#include <genv/graphics.hpp>
#include <iostream>
using namespace genv;
int main() {
    gout.open(120, 80);
    canvas c;
    std::cout << "cut " << c.load_image("cut.png");
    std::cout << " bomb " << c.load_image("bomb.png") << std::endl;
    event ev;
    while (gin >> ev && ev.keycode != key_escape) {}
}
"""
SHAPE = """#include <genv/graphics.hpp>
void draw_shape(int x) { genv::gout << genv::color(255, 200, 0) << genv::move_to(x, 10) << genv::box(20, 20); }
"""


def projects(tool, work, inp):
    """Programs as projects: a folder's sources compiled together (one in a subfolder), its picture and
    the exercise's files (--files) beside it in each run, read-only and none of the pictures it saved;
    DejaVu Sans read in the sandbox. Then a class held to those pictures of the reference's, made before
    (--reference-pictures), with no reference run."""
    programs = os.path.join(work, "projects")
    for folder, files in (("reference", {"main.cpp": PROJECT_MAIN.replace('#include "parts/shape.hpp"', SHAPE)}),
                          ("split", {"main.cpp": PROJECT_MAIN, "parts/shape.hpp": "void draw_shape(int x);\n",
                                     "parts/shape.cpp": '#include "shape.hpp"\n' + SHAPE})):
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(programs, folder, name)), exist_ok=True)
            with open(os.path.join(programs, folder, name), "w") as f:
                f.write(text)
        write_png(os.path.join(programs, folder, "apple.png"), 8, 8, [b"\x00\xff\x00" * 8] * 8)
    # Hostile pictures: one cut short, one whose head claims 100000 x 100000 pixels. grade.py copies such
    # bytes as they are; genv refuses them at load, in the program.
    with open(os.path.join(programs, "split", "apple.png"), "rb") as f:
        good = f.read()
    ihdr = b"IHDR" + struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0)
    bomb = good[:8] + struct.pack(">I", 13) + ihdr + struct.pack(">I", zlib.crc32(ihdr)) + good[33:]
    os.makedirs(os.path.join(programs, "hostile"))
    with open(os.path.join(programs, "hostile", "main.cpp"), "w") as f:
        f.write(HOSTILE)
    for name, picture in (("cut.png", good[:len(good) // 2]), ("bomb.png", bomb)):
        with open(os.path.join(programs, "hostile", name), "wb") as f:
            f.write(picture)
    os.makedirs(os.path.join(work, "given", "levels"))
    with open(os.path.join(work, "given", "levels", "1.txt"), "w") as f:
        f.write("30\n")
    with open(os.path.join(work, "box.script"), "w") as f:
        f.write("wait 100\nshot picture.bmp\n")
    build = os.path.dirname(os.path.dirname(inp))
    grade_class(tool, work, "projects", "projects_out", "--reference", "reference", "--files", "given",
                "--build", build, "--timeout", "5", script="box.script")
    _, table = results(work, "projects_out")
    said = "apple 1 level 30 font 1 apple.png kept levels/1.txt kept\n"
    for name in ("reference", "split"):
        row = table[name]
        check(row["result"] == "exit status 0" and row["output"] == said, "%s: %s" % (name, row))
        check(row["saved"] == [], "the files given to %s count as pictures it saved: %s" % (name, row["saved"]))
    check(table["split"]["pictures"][0]["differing"] == 0, "the project: %s" % table["split"])
    row = table["hostile"]
    check(row["result"] == "exit status 0" and row["output"] == "cut 0 bomb 0\n", "a hostile picture loaded: %s" % row)
    w, h, rows = read_bmp(os.path.join(work, "projects_out", "split", "picture.bmp"))
    check(rows[0][:3] == b"\x00\xff\x00" and rows[15][90:93] == b"\xff\xc8\x00",
          "the apple and the level's box are not in the picture")

    # Held to the reference's pictures from that grading: one program takes them as they are, one another's.
    later = os.path.join(work, "later")
    os.mkdir(later)
    reference_folder = os.path.join(work, "projects_out", "reference")
    write_program(os.path.join(later, "same"), copy_of(os.path.join(reference_folder, "picture.bmp"), "picture.bmp"))
    write_program(os.path.join(later, "other"), copy_of(os.path.join(work, "out", "input", "first.bmp"), "picture.bmp"))
    r = subprocess.run([sys.executable, tool, "--reference-pictures", reference_folder, "--timeout", "5",
                        "box.script", "later", "later_out"], cwd=work, capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "grade.py ended with %d: %s" % (r.returncode, r.stderr))
    _, table = results(work, "later_out")
    check(sorted(table) == ["other", "same"], "rows: %s" % sorted(table))
    check(table["same"]["pictures"][0]["words"] == "equal", "held to the earlier pictures: %s" % table["same"])
    check(table["other"]["pictures"][0]["differing"] > 0 and table["other"]["pictures"][0]["difference"],
          "another picture: %s" % table["other"])
    check("1 of the 2 took every picture as the reference did" in r.stdout, "summary: %s" % r.stdout)


def a_shot_after_escape(tool, work, inp):
    """The way to check that a program quits on Escape: a shot after the key. The reference quits, so it
    takes none; a program that takes none matches it, one that goes on and takes it does not."""
    programs = os.path.join(work, "quitting")
    os.mkdir(programs)
    os.symlink(inp, os.path.join(programs, "input"))
    os.symlink(inp, os.path.join(programs, "also_quits"))
    first = os.path.join(work, "out", "input", "first.bmp")
    second = os.path.join(work, "out", "input", "second.bmp")
    write_program(os.path.join(programs, "stays"), copy_of(first, "first.bmp") + copy_of(second, "second.bmp") +
                  copy_of(first, "after_escape.bmp"))
    with open(os.path.join(work, "quit.script"), "w", encoding="utf-8") as f:
        f.write(SCRIPT + "wait 100\nshot after_escape.bmp\n")
    r = subprocess.run([sys.executable, tool, "--reference", "input", "--timeout", "5", "--jobs", "2",
                        "quit.script", "quitting", "quitting_out"], cwd=work, capture_output=True, text=True,
                       timeout=120)
    check(r.returncode == 0, "grade.py ended with %d: %s" % (r.returncode, r.stderr))
    with open(os.path.join(work, "quitting_out", "results.csv"), newline="", encoding="utf-8") as f:
        table = {row[0]: row[1:] for row in list(csv.reader(f))[1:]}
    check(table["input"][5:] == ["0", "0", "missing"] and table["also_quits"][5:] == ["0", "0", "missing"],
          "programs that quit: %s, %s" % (table["input"], table["also_quits"]))
    check(table["stays"][5:] == ["0", "0", "taken; input took none"], "a program that stays: %s" % table["stays"])
    check("1 of the other 2 took every picture as input did" in r.stdout, "summary: %s" % r.stdout)


def results(work, out):
    """OUT/results.json by program, read as the classroom server reads it: strict UTF-8 and JSON, every
    string one that UTF-8 can hold (no lone surrogate, which a C++ reader refuses)."""
    with open(os.path.join(work, out, "results.json"), "rb") as f:
        table = json.loads(f.read().decode("utf-8"))

    def strings(value):
        if isinstance(value, str):
            value.encode("utf-8")
        for v in value.values() if isinstance(value, dict) else value if isinstance(value, list) else []:
            strings(v)
    strings(table)
    return table, {p["program"]: p for p in table["programs"]}


def grade_class(tool, work, programs, out, *options, script="test.script"):
    r = subprocess.run([sys.executable, tool, "--reference", "input", "--jobs", "2", *options, script, programs, out],
                       cwd=work, capture_output=True, text=True, timeout=240)
    check(r.returncode == 0, "grade.py ended with %d: %s" % (r.returncode, r.stderr))
    return r


# Names a program may give the pictures it saves, and each as the table shows it: what is not
# UTF-8 or does not print as a backslash escape.
ODD_NAMES = [(b"caf\xff.bmp", "caf\\xff.bmp"), (b"esc\x1b[2J.bmp", "esc\\x1b[2J.bmp"),
             (b"new\nline.png", "new\\nline.png"), (b"tab\tname.bmp", "tab\\tname.bmp"),
             ("\u202eright.bmp".encode(), "\\u202eright.bmp")]


def odd_names_and_bounds(tool, work, inp):
    """A program's pictures under any names, however many and however large: the class is graded,
    each such name is told in its row, escaped, and a run's pictures are read up to 32 files and
    64 MiB, the rest told as not read."""
    programs = os.path.join(work, "odd")
    os.mkdir(programs)
    os.symlink(inp, os.path.join(programs, "input"))
    os.symlink(inp, os.fsdecode(os.path.join(os.fsencode(programs), b"odd\xffprogram")))
    shots = "".join(copy_of(os.path.join(work, "out", "input", shot), shot) for shot in ("first.bmp", "second.bmp"))
    long_name = "l" * 240 + ".bmp"  # long, but plain text: shown and linked as any
    with open(os.path.join(programs, "names"), "wb") as f:
        f.write(b"#!/bin/sh\n" + shots.encode() + b"cp first.bmp plain.bmp\ncp first.bmp " + long_name.encode() +
                b"\n" + b"".join(b"cp first.bmp '" + name + b"'\n" for name, _ in ODD_NAMES))
    os.chmod(os.path.join(programs, "names"), 0o755)
    with open(os.path.join(work, "tiny.bmp"), "wb") as f:
        f.write(bmp_header(2, 2) + b"\x10" * 16)
    write_program(os.path.join(programs, "many"), copy_of(os.path.join(work, "tiny.bmp"), "tiny.bmp") +
                  "for i in $(seq 10 49); do cp tiny.bmp $i.bmp; done\n")
    # Three black 3000 x 3000 pictures of 27 MB each, sparse files: the third is past 64 MiB.
    with open(os.path.join(work, "big.bmp"), "wb") as f:
        f.write(bmp_header(3000, 3000))
    write_program(os.path.join(programs, "heavy"), copy_of(os.path.join(work, "tiny.bmp"), "tiny.bmp") + "".join(
        copy_of(os.path.join(work, "big.bmp"), "big%d.bmp" % k) + "truncate -s %d big%d.bmp\n" % (54 + 27000000, k)
        for k in range(3)))

    grade_class(tool, work, "odd", "odd_out", "--timeout", "5")
    table, rows = results(work, "odd_out")
    names = rows["names"]
    check(names["result"] == "exit status 0" and [p["differing"] for p in names["pictures"]] == [0, 0],
          "the program that saves oddly named pictures: %s" % names)
    check(sorted(names["saved"]) == sorted(["names/plain.bmp", "names/" + long_name]),
          "the pictures it saved under plain names: %s" % names["saved"])
    for raw, shown in ODD_NAMES:
        check("'%s'" % shown in names["saved_words"], "%r is not told as %s: %s" % (raw, shown, names["saved_words"]))
    check(names["saved_words"].endswith("not shown: names that are not plain text"), names["saved_words"])
    check("odd\\xffprogram" in rows and rows["odd\\xffprogram"]["pictures"][0]["differing"] == 0,
          "a program's name that is not UTF-8: %s" % list(rows))
    many = rows["many"]
    check(len(many["saved"]) == 32 and many["saved_words"] ==
          "9 more not read: a run's pictures are read up to 32 files and 64 MiB", "many: %s" % many)
    heavy = rows["heavy"]
    check(sorted(heavy["saved"]) == ["heavy/big0.bmp", "heavy/big1.bmp", "heavy/tiny.bmp"] and
          heavy["saved_words"] == "1 more not read: a run's pictures are read up to 32 files and 64 MiB",
          "heavy: %s" % heavy)
    with open(os.path.join(work, "odd_out", "index.html"), encoding="utf-8") as f:
        page = f.read()
    check("caf\\xff.bmp" in page and "odd\\xffprogram" in page, "the page does not name the odd files")


def a_bomb_costs_its_own_share(tool, work, inp):
    """A program that saves a 4096 x 4096 picture many times, and takes nearly all its time to run: its
    row says it ran out of grading time, and the program beside it is graded whole."""
    programs = os.path.join(work, "bombs")
    os.mkdir(programs)
    os.symlink(inp, os.path.join(programs, "input"))
    shots = "".join(copy_of(os.path.join(work, "out", "input", shot), shot) for shot in ("first.bmp", "second.bmp"))
    write_program(os.path.join(programs, "plain"), shots)
    write_png(os.path.join(work, "big.png"), 4096, 4096, [b"\0" * (3 * 4096)] * 4096)
    write_program(os.path.join(programs, "bomb"), shots + copy_of(os.path.join(work, "big.png"), "big.png") +
                  "for i in $(seq 1 40); do cp big.png big$i.png; done\nsleep 1\n")
    started = time.monotonic()
    grade_class(tool, work, "bombs", "bombs_out", "--timeout", "3", "--beyond", "0")
    took = time.monotonic() - started
    _, rows = results(work, "bombs_out")
    # Which bound stops it first (the time, or the bytes of pictures read) depends on how busy
    # the machine is; either says so in the bomb's row. The decoder's deadline alone is below.
    bomb = json.dumps(rows["bomb"])
    check("ran out of grading time" in bomb or "not read: a run's pictures are read up to" in bomb,
          "the bomb's row: %s" % rows["bomb"])
    plain = rows["plain"]
    check([p["differing"] for p in plain["pictures"]] == [0, 0] and plain["two_runs"] == "same",
          "the program beside the bomb: %s" % plain)
    check(took < 60, "grading the bomb took %.1f s" % took)
    # The decoder is stopped at the time given, what it did kept: 40 such pictures take it far longer.
    pictures, job = os.path.join(work, "bombs_out", "bomb"), os.path.join(work, "decoder")
    started = time.monotonic()
    said = grade_py.compare(grade_py.runner(None), [["read", os.path.join(pictures, "big.png")]] * 40, [pictures],
                            job, 1)
    took = time.monotonic() - started
    check(len(said) == 40 and said[-1] == "ran out of grading time" and took < 30,
          "the decoder given 1 s: %s after %.1f s" % (said[:3] + said[-1:], took))


def no_picture_is_never_equal(tool, work, inp):
    """A program that took no picture is never counted as taking every picture as the reference did:
    not under a script without shots, nor where the reference took none either."""
    programs = os.path.join(work, "pictureless")
    os.mkdir(programs)
    os.symlink(inp, os.path.join(programs, "input"))
    write_program(os.path.join(programs, "crashes"), "kill -SEGV $$\n")
    write_program(os.path.join(programs, "quits"), "exit 0\n")
    with open(os.path.join(work, "no_shots.script"), "w", encoding="utf-8") as f:
        f.write("wait 100\nkey Escape\n")
    r = grade_class(tool, work, "pictureless", "no_shots_out", "--timeout", "5", script="no_shots.script")
    table, rows = results(work, "no_shots_out")
    check("took every picture" not in r.stdout and rows["crashes"]["pictures"] == [], "no shots: %s" % r.stdout)
    # The reference now a program that takes none of the script's pictures.
    os.remove(os.path.join(programs, "input"))
    write_program(os.path.join(programs, "input"), "exit 0\n")
    r = grade_class(tool, work, "pictureless", "none_taken_out", "--timeout", "5")
    table, rows = results(work, "none_taken_out")
    check([p["words"] for p in rows["crashes"]["pictures"]] == ["missing", "missing"], "%s" % rows["crashes"])
    check("; 0 of the other 2 took every picture as input did" in r.stdout, "none taken: %s" % r.stdout)


def main():
    tool, text, inp, sprite = map(os.path.abspath, sys.argv[1:5])
    with tempfile.TemporaryDirectory() as work:
        programs = os.path.join(work, "class")
        os.mkdir(programs)
        for name, target in (("text", text), ("input", inp), ("sprite", sprite)):
            os.symlink(target, os.path.join(programs, name))
        for name, body in (("forever", "#!/bin/sh\nexec sleep 600\n"),
                           ("fails", "#!/bin/sh\necho 'half done'\necho 'it broke' >&2\nexit 3\n")):
            with open(os.path.join(programs, name), "w") as f:
                f.write(body)
            os.chmod(os.path.join(programs, name), 0o755)
        with open(os.path.join(programs, "notes.txt"), "w") as f:
            f.write("not a program\n")
        script = os.path.join(work, "test.script")
        with open(script, "w", encoding="utf-8") as f:
            f.write(SCRIPT)

        rows, page = grade(tool, work)
        check(rows[0] == ["program", "result", "output", "output size", "seconds", "two runs", "first.bmp differing pixels",
                          "second.bmp differing pixels"], "header %s" % rows[0])
        check(rows[1][0] == "input", "the reference's row is not the first: %s" % rows[1])
        table = {row[0]: row[1:] for row in rows[1:]}
        check(sorted(table) == ["fails", "forever", "input", "sprite", "text"], "rows %s" % sorted(table))
        check(table["input"][:3] + table["input"][4:] == ["exit status 0", "", "0", "same", "0", "0"],
              "the reference's row: %s" % table["input"])
        check(table["fails"][:3] + table["fails"][4:] == ["exit status 3", "half done\nit broke\n", "19", "same",
                                                          "missing", "missing"], "fails: %s" % table["fails"])
        check(table["forever"][0] == "ran out of time" and 5 <= float(table["forever"][3]) < 15,
              "forever: %s" % table["forever"])
        for name, size in (("text", 500 * 300), ("sprite", 400 * 300)):
            status, output, _, _, _, first, second = table[name]
            check(status == "exit status 0", "%s ended with %s: %r" % (name, status, output))
            # Another size: the common 400 x 200 part differs somewhere, and all the rest does.
            for cell in (first, second):
                check(size - 400 * 200 < int(cell) <= size,
                      "%s differs from the reference in %s pixels" % (name, cell))
        for name in ("text", "input", "sprite"):
            for shot in ("first.bmp", "second.bmp"):
                check(os.path.exists(os.path.join(work, "out", name, shot)), "no %s of %s" % (shot, name))
                check('<img src="%s/%s"' % (name, shot) in page, "the table does not show %s of %s" % (shot, name))
        check("half done" in page and "it broke" in page and "ran out of time" in page, "the table lacks the outputs")

        again, page_again = grade(tool, work)
        check(without_seconds(again, page_again) == without_seconds(rows, page), "a second grading gave another table")

        pictures_of_other_sizes_and_a_program_that_dies_later(tool, work, inp)
        hostile_class(tool, work, inp)
        sources(tool, work, inp)
        projects(tool, work, inp)
        a_shot_after_escape(tool, work, inp)
        odd_names_and_bounds(tool, work, inp)
        a_bomb_costs_its_own_share(tool, work, inp)
        no_picture_is_never_equal(tool, work, inp)


if __name__ == "__main__":
    run_test(main)
