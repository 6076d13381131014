"""The grading example on the examples: a folder of the three examples, a
program that never ends and one that fails, graded against one script with the
input example as the reference. The table must give each program's status and
output, its pictures, and 0 differing pixels exactly where a picture is the
reference's; grading again gives the same table.

Usage: grade_test.py <grade.py> <example_text> <example_input> <example_sprite>
"""
import csv
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from xwindow import check, run_test  # noqa: E402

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
                        "test.script", "class", "out"], cwd=work, capture_output=True, text=True, timeout=120)
    out = os.path.join(work, "out")
    check(r.returncode == 0, "grade.py ended with %d: %s" % (r.returncode, r.stderr))
    with open(os.path.join(out, "results.csv"), newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
        page = f.read()
    return rows, page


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
        check(rows[0] == ["program", "status", "stdout", "stderr", "first.bmp differing pixels",
                          "second.bmp differing pixels"], "header %s" % rows[0])
        table = {row[0]: row[1:] for row in rows[1:]}
        check(sorted(table) == ["fails", "forever", "input", "sprite", "text"], "rows %s" % sorted(table))
        check(table["input"] == ["0", "", "", "0", "0"], "the reference's row: %s" % table["input"])
        check(table["fails"] == ["3", "half done\n", "it broke\n", "missing", "missing"], "fails: %s" % table["fails"])
        check(table["forever"][0] == "timeout", "forever: %s" % table["forever"])
        for name, size in (("text", 500 * 300), ("sprite", 400 * 300)):
            status, _, err, first, second = table[name]
            check(status == "0" and err == "", "%s ended with %s: %r" % (name, status, err))
            # Another size: the common 400 x 200 part differs somewhere, and all the rest does.
            for cell in (first, second):
                check(size - 400 * 200 < int(cell) <= size,
                      "%s differs from the reference in %s pixels" % (name, cell))
        for name in ("text", "input", "sprite"):
            for shot in ("first.bmp", "second.bmp"):
                check(os.path.exists(os.path.join(work, "out", name, shot)), "no %s of %s" % (shot, name))
                check('<img src="%s/%s"' % (name, shot) in page, "the table does not show %s of %s" % (shot, name))
        check("half done" in page and "it broke" in page and "timeout" in page, "the table lacks the outputs")

        again, page_again = grade(tool, work)
        check(again == rows and page_again == page, "a second grading gave another table")


if __name__ == "__main__":
    run_test(main)
