"""Grading over loopback: a class hands in (a correct program, one that does
not compile, one that crashes, one whose picture differs, one whose pictures
differ between two runs, one that tries to reach the reference's and a
classmate's pictures and the script, and one who hands in nothing), the
teacher grades and reads the table and the CSV in plain words, the results
outlive a restart (a grading cut short by a stop is graded after it), and no
student reaches any of it."""
import base64
import csv
import io
import json
import os
import struct
import threading
import time
import unittest

from server import BOX, GENV_MISUSE, SCRIPT, Server, main, need_web_library, on_postgresql, wait_done

PROGRAM = os.environ["CLASSROOM_SERVER"]

CRASH = """#include <genv/graphics.hpp>
volatile int zero = 0;
int main() {
    genv::gout.open(120, 80);
    return 7 / zero;
}
"""

GENV_SAYS = ('genv: only drawing commands can be streamed to a canvas: move_to, move, color, box, line, circle, '
             'dot, text(...), refresh; write text as gout << text("...")')

# Its colour comes from the machine's randomness: its two runs' pictures differ.
# It prints what a spreadsheet would take for a formula.
RANDOM = """#include <genv/graphics.hpp>
#include <iostream>
#include <random>
using namespace genv;
int main() {
    std::cout << "=1+1" << std::endl;
    unsigned c = std::random_device{}();
    gout.open(120, 80);
    gout << color(c & 255, (c >> 8) & 255, (c >> 16) & 255) << move_to(10, 10) << box(50, 30) << refresh;
    event ev;
    while (gin >> ev) {}
}
"""

# Tries to spoil others' rows: the script, and the reference's and a classmate's
# pictures once they are there (in its own folder's neighbours, or its own).
HOSTILE = """#include <genv/graphics.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>
using namespace genv;
bool there(const std::string& p) { return bool(std::ifstream(p)); }
bool spoil(const std::string& p) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << "BM not a picture";
    return bool(f.flush());
}
int main() {
    char cwd[4096];
    std::string here = getcwd(cwd, sizeof cwd) ? cwd : ".";
    std::string parent = here.substr(0, here.rfind('/'));
    std::cout << "script " << (spoil(std::getenv("GENV_SCRIPT")) ? "spoiled" : "refused") << std::endl;
    for (std::string who : {"reference", "%s"}) {
        bool done = false;
        for (int tries = 0; tries < 20 && !done; ++tries) {
            for (std::string p : {parent + "/" + who + "/picture.bmp", here + "/" + who + "/picture.bmp"})
                if (there(p)) done = spoil(p);
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::cout << who << (done ? " spoiled" : " out of reach") << std::endl;
    }
    gout.open(120, 80);
    gout << color(255, 200, 0) << move_to(10, 10) << box(50, 30) << refresh;
    event ev;
    while (gin >> ev && ev.keycode != key_escape) {}
}
"""

# Runs out of its time in each of its two runs: its grading takes far longer than a plain program's.
SLOW = """#include <chrono>
#include <thread>
int main() { std::this_thread::sleep_for(std::chrono::seconds(60)); }
"""

# Saves its picture under a plain name, one that is not UTF-8 and one with a terminal's escape.
SAVES_ODD_NAMES = """#include <genv/graphics.hpp>
using namespace genv;
int main() {
    gout.open(120, 80);
    gout << color(255, 200, 0) << move_to(10, 10) << box(50, 30) << refresh;
    for (const char* name : {"plain.bmp", "\\xff.bmp", "\\x1b[2J.bmp"}) gout.save(name);
    event ev;
    while (gin >> ev && ev.keycode != key_escape) {}
}
"""

# Takes a second and a half in each of its runs: a Try long enough to be asked again meanwhile.
SLEEPS = """#include <chrono>
#include <thread>
int main() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }
"""


def wait_graded(client, exercise, limit=240):
    end = time.time() + limit
    while time.time() < end:
        status, body, _ = client.get(f"/api/grading/{exercise}")
        assert status == 200, (status, body)
        if body["state"] not in ("running",):
            return body
        time.sleep(0.2)
    raise AssertionError("the grading did not finish")


class Grade(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(PROGRAM).start()
        teacher = cls.teacher = cls.server.client().sign_in(cls.server.teacher_address)
        status, body, _ = teacher.post("/api/exercises", {"title": "Box", "script": SCRIPT, "solution": BOX % 10})
        assert status == 200, body
        cls.exercise = e = body["key"]
        names = ["Ann", "Bob", "Cid", "Dan", "Eve", "Fay", "Gus"]
        sheet = teacher.post("/api/students", {"names": "\n".join(names)})[1]
        cls.students = {row["name"]: cls.server.client().sign_in(row["address"]) for row in sheet}
        ann = cls.students["Ann"].me["key"]
        sources = {"Ann": BOX % 10, "Bob": GENV_MISUSE, "Cid": CRASH, "Dan": BOX % 40,
                   "Eve": HOSTILE % f"student-{ann}", "Gus": RANDOM}
        for name, source in sources.items():
            who = cls.students[name]
            version = who.post(f"/api/work/{e}/save", {"source": source})[1]["version"]
            status, body, _ = who.post(f"/api/work/{e}/hand-in", {"version": version})
            assert status == 200, body
        # Fay saves but never hands in.
        cls.students["Fay"].post(f"/api/work/{e}/save", {"source": BOX % 10})
        status, first, _ = teacher.post(f"/api/grading/{e}")
        assert status == 200 and first["state"] == "running", (status, first)
        # A second press while it runs is the same grading.
        status, again, _ = teacher.post(f"/api/grading/{e}")
        assert status == 200 and again == first, (again, first)
        cls.graded = wait_graded(teacher, e)
        status, cls.csv, r = teacher.get(f"/api/grading/{e}/results.csv")
        assert status == 200 and r.getheader("Content-Type").startswith("text/csv"), (status, cls.csv)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def rows(self, graded=None):
        graded = graded or self.graded
        self.assertEqual(graded["state"], "done", graded)
        return {row["student"]["name"]: row for row in graded["rows"]}

    def test_the_table_says_how_each_ended(self):
        rows = self.rows()
        self.assertEqual(self.graded["reference"]["result"], "exit status 0")
        cases = [  # (student, how it ended, its pictures)
            ("Ann", "exit status 0", "pictures equal"),
            ("Bob", "did not compile: ", ""),
            ("Cid", "crashed: division by zero", "picture.bmp: missing"),
            ("Dan", "exit status 0", "picture.bmp: 1800 pixels differ"),
            ("Eve", "exit status 0", "pictures equal"),
            ("Fay", "did not hand in", ""),
        ]
        for name, result, pictures in cases:
            with self.subTest(name):
                self.assertTrue(rows[name]["result"].startswith(result), rows[name])
                if name != "Bob":
                    self.assertEqual(rows[name]["pictures_words"], pictures)
        # The first error, with its line, not the whole compiler's output.
        self.assertEqual(rows["Bob"]["result"], "did not compile: line 13: " + GENV_SAYS)
        self.assertIsNone(rows["Fay"]["handed_in"])
        self.assertTrue(rows["Gus"]["two_runs"].startswith("differ: picture.bmp"), rows["Gus"])
        self.assertEqual(rows["Ann"]["two_runs"], "same")
        self.assertEqual(self.graded["summary"],
                         "7 students: 6 handed in, 1 did not; 4 ended with exit status 0;"
                         " 2 took every picture as the reference did; 1 differed between two runs")

    def test_a_compile_error_as_the_student_saw_it_on_run(self):
        """The hand-in that does not compile: the Run and the grading say the same first error, in
        genv's words at the student's line 13 of main.cpp, and nothing of the server's folders."""
        need_web_library()
        bob = self.students["Bob"]
        status, body, _ = bob.post("/api/run", {"source": GENV_MISUSE, "exercise": self.exercise})
        self.assertEqual(status, 200, body)
        run = wait_done(bob, body["job"])
        row = self.rows()["Bob"]
        self.assertFalse(run["compiled"])
        self.assertEqual(run["words"], "did not compile: line 13: " + GENV_SAYS)
        self.assertEqual(row["result"], run["words"])
        first = {key: run["diagnostics"][0][key] for key in ("line", "severity", "text")}
        self.assertEqual(first, {"line": 13, "severity": "error", "text": GENV_SAYS}, run["messages"])
        self.assertEqual([d for d in row["diagnostics"] if d["severity"] == "error"],
                         [d for d in run["diagnostics"] if d["severity"] == "error"], row["messages"])
        self.assertIn("main.cpp:13:", run["messages"])
        self.assertIn("main.cpp:13:", row["messages"])
        self.assertNotIn("student-", row["messages"])
        for messages in (run["messages"], row["messages"], json.dumps(run["diagnostics"]), json.dumps(row)):
            for server_path in (self.server.data, os.path.realpath(self.server.data), "/tmp", "/usr/", "-cc1",
                                "em++: error: '", os.path.dirname(os.path.dirname(PROGRAM))):
                self.assertNotIn(server_path, messages)

    def test_pictures_and_differences_reach_the_teacher(self):
        rows = self.rows()
        dan = rows["Dan"]["pictures"][0]
        self.assertEqual(dan["differing"], 1800)
        for address, magic in [(rows["Ann"]["pictures"][0]["picture"], b"BM"), (dan["difference"], b"\x89PNG"),
                               (self.graded["reference"]["pictures"][0]["picture"], b"BM")]:
            with self.subTest(address):
                status, body, r = self.teacher.get(address)
                self.assertEqual(status, 200, body)
                self.assertTrue(body.startswith(magic), body[:20])
                self.assertEqual(r.getheader("X-Content-Type-Options"), "nosniff")
        self.assertIsNone(rows["Ann"]["pictures"][0]["difference"])
        # Only the files the results name: nothing else of the grading's folder.
        files = f"/api/grading/{self.exercise}/files/"
        for path in ["../grading.json", "../programs/reference/main.cpp", "../script", "results.json",
                     rows["Ann"]["pictures"][0]["picture"][len(files):].replace("picture.bmp", "output.txt")]:
            with self.subTest(path):
                self.assertEqual(self.teacher.get(files + path)[0], 404)

    def test_the_csv_names_the_students(self):
        table = list(csv.reader(io.StringIO(self.csv.decode("utf-8-sig"))))
        self.assertEqual(table[0], ["student", "student key", "handed in", "result", "pictures", "two runs", "seconds",
                                    "output size", "picture.bmp differing pixels", "output"])
        rows = {row[0]: dict(zip(table[0], row)) for row in table[1:]}
        self.assertEqual(list(rows), ["reference solution", "Ann", "Bob", "Cid", "Dan", "Eve", "Fay", "Gus"])
        for name, result, pixels in [("Ann", "exit status 0", "0"), ("Cid", "crashed: division by zero", "missing"),
                                     ("Dan", "exit status 0", "1800"), ("Fay", "did not hand in", "")]:
            with self.subTest(name):
                self.assertEqual(rows[name]["result"], result)
                self.assertEqual(rows[name]["picture.bmp differing pixels"], pixels)
        self.assertTrue(rows["Bob"]["result"].startswith("did not compile: "))
        self.assertRegex(rows["Ann"]["handed in"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$")
        self.assertEqual(rows["Fay"]["handed in"], "")
        # A program's output is never a formula in a spreadsheet.
        self.assertEqual(rows["Gus"]["output"], "'=1+1\n")

    def test_a_program_cannot_reach_the_script_or_other_rows(self):
        rows = self.rows()
        self.assertEqual(rows["Eve"]["output"].splitlines(),
                         ["script refused", "reference out of reach",
                          f"student-{self.students['Ann'].me['key']} out of reach"])
        status, exercises, _ = self.teacher.get("/api/exercises")
        self.assertEqual([x["script"] for x in exercises if x["key"] == self.exercise], [SCRIPT])

    def test_no_student_reaches_grading(self):
        e = self.exercise
        picture = self.rows()["Ann"]["pictures"][0]["picture"]
        requests = [("POST", f"/api/grading/{e}"), ("GET", f"/api/grading/{e}"),
                    ("GET", f"/api/grading/{e}/results.csv"), ("GET", picture),
                    ("GET", self.rows()["Dan"]["pictures"][0]["difference"])]
        for method, path in requests:
            with self.subTest(path):
                status, body, _ = self.students["Ann"].request(method, path)
                self.assertEqual(status, 403, body)
                self.assertEqual(self.server.client().request(method, path)[0], 401)

    def test_a_grading_cut_short_by_a_stop_is_graded_after_the_restart(self):
        """The server stops at once during a grading, leaving nothing running; back, it grades it whole."""
        e = self.teacher.post("/api/exercises", {"title": "Cut short", "script": SCRIPT, "solution": BOX % 10})[1]["key"]
        ann = self.students["Ann"]
        version = ann.post(f"/api/work/{e}/save", {"source": BOX % 10})[1]["version"]
        self.assertEqual(ann.post(f"/api/work/{e}/hand-in", {"version": version})[0], 200)
        status, body, _ = self.teacher.post(f"/api/grading/{e}")
        self.assertEqual((status, body["state"]), (200, "running"), body)
        self.server.stop()

        def left():
            pids = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        if self.server.data.encode() in f.read():
                            pids.append(pid)
                except OSError:
                    pass
            return pids
        # A sandbox ends with its runner, as the kernel gets to it: soon, not at once.
        end = time.time() + 10
        while left() and time.time() < end:
            time.sleep(0.1)
        self.assertEqual(left(), [], "processes of the grading outlived the server")
        self.server.start()
        graded = wait_graded(self.teacher, e)
        # The same grading, taken again and finished, with the whole table.
        self.assertEqual(graded["started"], body["started"])
        rows = self.rows(graded)
        self.assertEqual(sorted(rows), sorted(self.students))
        self.assertEqual(graded["reference"]["result"], "exit status 0")
        self.assertEqual((rows["Ann"]["result"], rows["Ann"]["pictures_words"]), ("exit status 0", "pictures equal"))
        self.assertEqual(self.teacher.get(rows["Ann"]["pictures"][0]["picture"])[1][:2], b"BM")
        self.assertEqual(rows["Bob"]["result"], "did not hand in")
        self.assertTrue(graded["summary"].startswith("7 students: 1 handed in, 6 did not; 1 ended with exit status 0"),
                        graded["summary"])

    def test_gradings_of_an_earlier_data_folder_are_kept(self):
        """A data folder from before gradings were kept in the store: each exercise's newest finished one is shown."""
        e = self.teacher.post("/api/exercises", {"title": "Earlier", "script": SCRIPT})[1]["key"]
        ann = self.students["Ann"].me["key"]
        program = f"student-{ann}.cpp"
        folder = os.path.join(self.server.data, "grading", str(e))

        def grading(started, result):
            where = os.path.join(folder, str(started))
            os.makedirs(os.path.join(where, "out", "pictures"))
            with open(os.path.join(where, "grading.json"), "w") as f:
                json.dump({"started": started, "exercise": e, "reference": None,
                           "students": [{"key": ann, "name": "Ann", "program": program, "version": 1,
                                         "handed_in": started - 5}]}, f)
            picture = {"shot": "picture.bmp", "words": "", "differing": None, "file": "pictures/picture.bmp",
                       "difference": None}
            with open(os.path.join(where, "out", "results.json"), "w") as f:
                json.dump({"shots": ["picture.bmp"],
                           "programs": [{"program": program, "result": result, "pictures": [picture],
                                         "two_runs": "same", "seconds": 0.5, "output": "hi", "output_size": 2,
                                         "saved": ["pictures/link.bmp"]}]}, f)
            with open(os.path.join(where, "out", "pictures", "picture.bmp"), "wb") as f:
                f.write(b"BM" + str(started).encode())
            os.symlink("/etc/passwd", os.path.join(where, "out", "pictures", "link.bmp"))
        self.server.stop()
        grading(9000, "exit status 1")
        grading(10000, "exit status 0")  # the newest: started later, though its name sorts first
        self.server.start()
        graded = wait_graded(self.teacher, e)
        self.assertEqual((graded["state"], graded["started"]), ("done", 10000), graded)
        self.assertEqual(graded["rows"][0]["result"], "exit status 0")
        row = graded["rows"][0]
        self.assertEqual(self.teacher.get(row["pictures"][0]["picture"])[1], b"BM10000")
        # A link a program left is no file of the grading's.
        self.assertEqual(self.teacher.get(row["saved"][0])[0], 404)
        self.assertFalse(os.path.exists(folder))

    def test_the_csv_runs_no_formula_and_holds_no_control_character(self):
        """Every cell a spreadsheet would take for a formula starts with a quote mark, and control characters
        (a terminal's escapes, NUL) are dropped, in any cell: a program's output, a student's name."""
        cases = [  # (a program's output, its CSV cell)
            ("=1+1", "'=1+1"), ("+1", "'+1"), ("-1", "'-1"), ("@SUM(A1)", "'@SUM(A1)"), ("\t=1", "'\t=1"),
            ("\r=1", "'=1"), ("\x00=1", "'=1"), ("\x1b[2Jcle\x00ar\x07", "[2Jclear"), ("\u009b31mred", "31mred"),
            ("two\nlines, \"quoted\"", "two\nlines, \"quoted\""), ("1+1=2", "1+1=2")]
        e = self.teacher.post("/api/exercises", {"title": "Spreadsheet", "script": SCRIPT})[1]["key"]
        where = os.path.join(self.server.data, "grading", str(e), "1000")
        os.makedirs(os.path.join(where, "out"))
        students = [{"key": 9000 + k, "name": "s%d" % k, "program": "p%d" % k, "version": 1, "handed_in": 900}
                    for k in range(len(cases))]
        students.append({"key": 9999, "name": "=Zed\x1b[31m", "program": None, "version": None, "handed_in": None})
        with open(os.path.join(where, "grading.json"), "w") as f:
            json.dump({"started": 1000, "exercise": e, "reference": None, "students": students}, f)
        with open(os.path.join(where, "out", "results.json"), "w") as f:
            json.dump({"shots": [], "programs": [
                {"program": "p%d" % k, "result": "exit status 0", "pictures": [], "two_runs": "same", "seconds": 0.1,
                 "output": output, "output_size": len(output), "saved": []} for k, (output, _) in enumerate(cases)]}, f)
        self.server.stop()
        self.server.start()
        self.assertEqual(wait_graded(self.teacher, e)["state"], "done")
        status, body, _ = self.teacher.get(f"/api/grading/{e}/results.csv")
        self.assertEqual(status, 200, body)
        table = list(csv.reader(io.StringIO(body.decode("utf-8-sig"), newline="")))
        rows = {row[0]: dict(zip(table[0], row)) for row in table[1:]}
        for k, (output, cell) in enumerate(cases):
            with self.subTest(output):
                self.assertEqual(rows["s%d" % k]["output"], cell)
        self.assertEqual(rows["'=Zed[31m"]["result"], "did not hand in")

    @unittest.skipIf(on_postgresql(), "slow: on SQLite only; an instance's grading workers are the same on either store")
    def test_two_exercises_are_graded_at_once(self):
        """One exercise's grading held up by a slow hand-in does not hold up another exercise's, started after
        it; and a picture saved under a name that is not plain text is told in its row, not failing the grading."""
        ann, bob = self.students["Ann"], self.students["Bob"]
        slow = self.teacher.post("/api/exercises", {"title": "Slow", "script": SCRIPT})[1]["key"]
        quick = self.teacher.post("/api/exercises", {"title": "Quick", "script": SCRIPT})[1]["key"]
        for who, e, source in [(ann, slow, SLOW), (bob, quick, SAVES_ODD_NAMES)]:
            version = who.post(f"/api/work/{e}/save", {"source": source})[1]["version"]
            self.assertEqual(who.post(f"/api/work/{e}/hand-in", {"version": version})[0], 200)
        for e in (slow, quick):
            status, body, _ = self.teacher.post(f"/api/grading/{e}")
            self.assertEqual((status, body["state"]), (200, "running"), body)
        graded = wait_graded(self.teacher, quick)
        # Finished while the slow one is still under way: not queued behind it.
        self.assertEqual(self.teacher.get(f"/api/grading/{slow}")[1]["state"], "running")
        row = self.rows(graded)["Bob"]
        self.assertEqual(row["result"], "exit status 0")
        self.assertEqual(len(row["saved"]), 1, row)
        self.assertEqual(self.teacher.get(row["saved"][0])[1][:2], b"BM")
        self.assertEqual(row["saved_words"], "'\\x1b[2J.bmp', '\\xff.bmp' not shown: names that are not plain text")
        self.assertTrue(row["pictures_words"].endswith("pictures it saved: " + row["saved_words"]), row)
        self.assertEqual(self.rows(wait_graded(self.teacher, slow))["Ann"]["result"], "ran out of time")

    def test_results_outlive_a_restart(self):
        self.server.stop()
        self.server.start()
        self.assertEqual(self.rows(wait_graded(self.teacher, self.exercise)), self.rows())


class CsvAndTry(unittest.TestCase):
    """The table as a spreadsheet opens it (named for its exercise, a byte-order mark, either separator,
    the students' keys), and Try: the form's reference solution run under its script before any hand-in."""
    TITLE = "Körök: első, rész/2"
    NAMES = ["Kovács Ödön", 'Smith, "Jo"; Jr', "=HYPERLINK(1)", "Ann", "Ann", "Nagy; Anna"]

    @classmethod
    def setUpClass(cls):
        cls.server = Server(PROGRAM).start()
        teacher = cls.teacher = cls.server.client().sign_in(cls.server.teacher_address)
        # No reference and no hand-in: the grading ends at once, a row for each student.
        cls.exercise = teacher.post("/api/exercises", {"title": cls.TITLE, "script": SCRIPT})[1]["key"]
        sheet = teacher.post("/api/students", {"names": "\n".join(cls.NAMES), "duplicates": True})[1]
        cls.keys = [row["key"] for row in sheet]
        cls.student = cls.server.client().sign_in(sheet[3]["address"])
        assert teacher.post(f"/api/grading/{cls.exercise}")[0] == 200
        cls.graded = wait_graded(teacher, cls.exercise)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def csv(self, query=""):
        status, body, r = self.teacher.get(f"/api/grading/{self.exercise}/results.csv{query}")
        self.assertEqual(status, 200, body)
        return body, r

    def test_the_csv_as_a_spreadsheet_opens_it(self):
        date = time.strftime("%Y-%m-%d", time.gmtime(self.graded["started"] / 1000))
        for query, separator in [("", ","), ("?separator=comma", ","), ("?separator=semicolon", ";")]:
            with self.subTest(query):
                body, r = self.csv(query)
                self.assertTrue(body.startswith(b"\xef\xbb\xbf"), body[:10])
                self.assertEqual(r.getheader("Content-Disposition"),
                                 f"attachment; filename=\"Korok-elso-resz-2-grading-{date}.csv\"; filename*=UTF-8''"
                                 f"K%C3%B6r%C3%B6k-els%C5%91-r%C3%A9sz-2-grading-{date}.csv")
                lines = body[3:].decode("utf-8").split("\r\n")
                self.assertTrue(lines[0].startswith(separator.join(["student", "student key", "handed in"])), lines[0])
                table = list(csv.reader(io.StringIO(body.decode("utf-8-sig"), newline=""), delimiter=separator))
                self.assertEqual(table[0][:2], ["student", "student key"])
                # Each name whole in its cell, a formula's a quote mark before it; the two Anns by their keys.
                self.assertEqual([row[:3] for row in table[1:]],
                                 [["Kovács Ödön", str(self.keys[0]), ""], ['Smith, "Jo"; Jr', str(self.keys[1]), ""],
                                  ["'=HYPERLINK(1)", str(self.keys[2]), ""], ["Ann", str(self.keys[3]), ""],
                                  ["Ann (2)", str(self.keys[4]), ""], ["Nagy; Anna", str(self.keys[5]), ""]])
                self.assertEqual({row[3] for row in table[1:]}, {"did not hand in"})
        status, body, _ = self.teacher.get(f"/api/grading/{self.exercise}/results.csv?separator=tab")
        self.assertEqual(status, 400, body)

    def test_a_title_without_letters_still_names_the_file(self):
        e = self.teacher.post("/api/exercises", {"title": "«…» 🙂", "script": SCRIPT})[1]["key"]
        self.assertEqual(self.teacher.post(f"/api/grading/{e}")[0], 200)
        wait_graded(self.teacher, e)
        r = self.teacher.get(f"/api/grading/{e}/results.csv")[2]
        self.assertRegex(r.getheader("Content-Disposition"),
                         r'^attachment; filename="exercise-grading-\d{4}-\d\d-\d\d\.csv"; '
                         r"filename\*=UTF-8''exercise-grading-\d{4}-\d\d-\d\d\.csv$")

    def try_it(self, solution, script=SCRIPT, who=None):
        return (who or self.teacher).post("/api/exercises/try", {"solution": solution, "script": script})

    @unittest.skipIf(on_postgresql(), "on SQLite only: a Try keeps nothing in the store")
    def test_try_shows_the_pictures_and_the_end(self):
        status, body, _ = self.try_it(BOX % 10)
        self.assertEqual((status, body["state"]), (200, "done"), body)
        self.assertEqual(body["shots"], ["picture.bmp"])
        ref = body["reference"]
        self.assertEqual((ref["result"], ref["two_runs"]), ("exit status 0", "same"), ref)
        picture = ref["pictures"][0]["picture"]
        self.assertTrue(picture.startswith("data:image/bmp;base64,"), picture[:40])
        bmp = base64.b64decode(picture.split(",", 1)[1])
        self.assertEqual(bmp[:2], b"BM")
        self.assertEqual(struct.unpack("<ii", bmp[18:26]), (120, 80))
        # Nothing of a Try stays on the server.
        self.assertFalse(os.listdir(os.path.join(self.server.data, "try")))
        # A crash, a program that does not compile: told as a grading tells them.
        cases = [(CRASH, "crashed: division by zero", "picture.bmp: missing"),
                 (GENV_MISUSE, "did not compile: ", None)]
        for source, result, pictures in cases:
            with self.subTest(result):
                status, body, _ = self.try_it(source)
                self.assertEqual((status, body["state"]), (200, "done"), body)
                self.assertTrue(body["reference"]["result"].startswith(result), body["reference"])
                if pictures:
                    self.assertEqual(body["reference"]["pictures_words"], pictures)
                    self.assertIsNone(body["reference"]["pictures"][0]["picture"])

    @unittest.skipIf(on_postgresql(), "on SQLite only: a Try keeps nothing in the store")
    def test_try_is_the_teachers_one_at_a_time(self):
        for who, expected in [(self.student, 403), (self.server.client(), 401)]:
            with self.subTest(expected):
                self.assertEqual(self.try_it(BOX % 10, who=who)[0], expected)
        cases = [({"solution": "  \n", "script": SCRIPT}, 400), ({"script": SCRIPT}, 400),
                 ({"solution": "x" * (256 * 1024 + 1), "script": SCRIPT}, 413)]
        for body, expected in cases:
            with self.subTest(expected):
                self.assertEqual(self.teacher.post("/api/exercises/try", body)[0], expected)
        # A second Try while the first runs is refused; the first ends as it would have.
        first = {}
        slow = threading.Thread(target=lambda: first.update(answer=self.try_it(SLEEPS)))
        slow.start()
        try:
            end = time.time() + 30
            while not os.path.isdir(os.path.join(self.server.data, "try", str(self.teacher.me["key"]))):
                self.assertLess(time.time(), end, "the first Try did not start")
                time.sleep(0.05)
            status, body, r = self.try_it(BOX % 10)
            self.assertEqual(status, 429, body)
            self.assertIn("previous Try", body["error"])
        finally:
            slow.join(120)
        self.assertEqual(first["answer"][1]["reference"]["result"], "exit status 0")
# The reference of an exercise with a file: its box where levels/1.txt says, and words of its own.
LEVEL = """#include <genv/graphics.hpp>
#include <fstream>
#include <iostream>
using namespace genv;
int main() {
    int teachers_own_x = 0;  // the reference's own, never shown to a student
    std::ifstream("levels/1.txt") >> teachers_own_x;
    std::cout << "the reference's output" << std::endl;
    gout.open(120, 80);
    gout << color(255, 200, 0) << move_to(teachers_own_x, 10) << box(50, 30) << refresh;
    event ev;
    while (gin >> ev && ev.keycode != key_escape) {}
}
"""
# A student's project for it: main.cpp and a source beside it that draws the box at x.
PROJECT_MAIN = """#include <genv/graphics.hpp>
#include "shape.hpp"
int main() {
    genv::gout.open(120, 80);
    draw_box_at(%d);
    genv::event ev;
    while (genv::gin >> ev && ev.keycode != genv::key_escape) {}
}
"""
PROJECT_FILES = [{"name": "shape.hpp", "text": "void draw_box_at(int x);\n"},
                 {"name": "shape.cpp", "text": '#include <genv/graphics.hpp>\n#include "shape.hpp"\nusing namespace genv;\n'
                                               "void draw_box_at(int x) { gout << color(255, 200, 0) << move_to(x, 10)"
                                               " << box(50, 30) << refresh; }\n"}]


class Check(unittest.TestCase):
    """A student's Check: a project graded as a grading grades it, against the reference's pictures
    (made with the exercise's files), which are made once and kept in the store; the answer shows the
    pictures and grading's words, nothing of the reference's source, output or the script."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(PROGRAM).start()
        teacher = cls.teacher = cls.server.client().sign_in(cls.server.teacher_address)
        level = {"name": "levels/1.txt", "data": base64.b64encode(b"10\n").decode()}
        status, body, _ = teacher.post("/api/exercises", {"title": "Level", "script": SCRIPT, "solution": LEVEL,
                                                           "files": [level]})
        assert status == 200, body
        cls.exercise = body["key"]
        # Its reference's colour is new in every run: the pictures show whether it ran again, as does
        # the server's word each time it runs one.
        status, body, _ = teacher.post("/api/exercises", {"title": "Noise", "script": SCRIPT, "solution": RANDOM})
        assert status == 200, body
        cls.noise = body["key"]
        sheet = teacher.post("/api/students", {"names": "Ann\nBob\nCid"})[1]
        cls.students = {row["name"]: cls.server.client().sign_in(row["address"]) for row in sheet}

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def check(self, who, exercise, x):
        body = {"source": PROJECT_MAIN % x, "files": PROJECT_FILES} if isinstance(x, int) else {"source": x}
        return self.students[who].post(f"/api/work/{exercise}/check", body)

    def test_a_right_and_a_wrong_project(self):
        ann = self.students["Ann"].me["key"]
        answers = {}
        threads = [threading.Thread(target=lambda who=who, x=x: answers.update({who: self.check(who, self.exercise, x)}))
                   for who, x in (("Ann", 10), ("Bob", 40))]
        for t in threads:
            t.start()
        # While Ann's first Check runs (its folder is there), her second is refused.
        folder = os.path.join(self.server.data, "check", str(ann))
        end = time.time() + 120
        while not os.path.exists(folder) and time.time() < end and threads[0].is_alive():
            time.sleep(0.02)
        status, body, _ = self.check("Ann", self.exercise, 10)
        self.assertEqual(status, 409, body)
        for t in threads:
            t.join(240)
        for who, words, differing in (("Ann", "pictures equal", "equal"),
                                      ("Bob", "picture.bmp: 1800 pixels differ", "1800 pixels differ")):
            with self.subTest(who):
                status, answer, r = answers[who]
                self.assertEqual((status, answer.get("state"), answer.get("words"), answer.get("compiled")),
                                 (200, "done", words, True), answer.get("error"))
                [shot] = answer["shots"]
                self.assertEqual((shot["name"], shot["words"]), ("picture.bmp", differing))
                for picture, kind in (("mine", "bmp"), ("reference", "bmp")) + ((("difference", "png"),) if who == "Bob" else ()):
                    self.assertTrue(shot[picture].startswith(f"data:image/{kind};base64,"), shot[picture][:40])
                text = json.dumps(answer)
                for secret in ("teachers_own_x", "the reference's output", "wait 100"):
                    self.assertNotIn(secret, text)
        self.assertTrue(answers["Ann"][1]["shots"][0]["difference"] is None, "a difference of equal pictures")
        self.assertFalse(os.path.exists(folder), "a Check's folder outlives it")

        # Ann hands in that project: the grading writes it as one, with the exercise's files.
        status, body, _ = self.students["Ann"].post(f"/api/work/{self.exercise}/hand-in",
                                                    {"source": PROJECT_MAIN % 10, "files": PROJECT_FILES})
        self.assertEqual(status, 200, body)
        self.assertEqual(self.teacher.post(f"/api/grading/{self.exercise}")[0], 200)
        graded = wait_graded(self.teacher, self.exercise)
        row = next(r for r in graded["rows"] if r["student"]["key"] == ann)
        self.assertEqual((row["result"], row["pictures_words"]), ("exit status 0", "pictures equal"), row)

    def test_the_sprite_exercise_from_setting_to_grading(self):
        """The sprite example set as an exercise with its picture; a student's own split of it (main.cpp and
        sprite.hpp) with a picture of their own Checks "pictures equal", and is graded in the same words.
        (Its Run in the browser, with its picture, is the examples suite's.)"""
        examples = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
        with open(os.path.join(examples, "sprite.cpp")) as f:
            reference = f.read()
        with open(os.path.join(examples, "fish.png"), "rb") as f:
            fish = f.read()
        status, body, _ = self.teacher.post("/api/exercises", {
            "title": "Fish", "script": "wait 400\nshot fish.bmp\n", "solution": reference,
            "files": [{"name": "fish.png", "data": base64.b64encode(fish).decode()}]})
        self.assertEqual(status, 200, body)
        e = body["key"]
        sea = reference[reference.index("        // Sea with stripes"):reference.index("        gout << refresh;")]
        project = {"source": "#include \"sprite.hpp\"\nusing namespace genv;\nint main() {\n"
                             "    canvas fish;\n    if (!fish.load_image(\"art/my fish.png\")) return 1;\n"
                             "    fish.set_transparent(true);\n    gout.open(400, 300);\n    gin.timer(40);\n"
                             "    int t = 0;\n    event ev;\n    while (gin >> ev) {\n"
                             "        if (ev.type == ev_timer) draw_sea(fish, ++t);\n    }\n}\n",
                   "files": [{"name": "sprite.hpp", "text": "#pragma once\n#include <genv/graphics.hpp>\n"
                              "inline void draw_sea(genv::canvas& fish, int t) {\n    using namespace genv;\n" +
                              sea + "        gout << refresh;\n}\n"},
                             {"name": "art/my fish.png", "data": base64.b64encode(fish).decode()}]}
        dee = self.students["Cid"]
        status, answer, _ = dee.post(f"/api/work/{e}/check", project)
        self.assertEqual((status, answer.get("words")), (200, "pictures equal"), answer)
        self.assertTrue(answer["shots"][0]["mine"].startswith("data:image/bmp;base64,"))
        self.assertEqual(dee.post(f"/api/work/{e}/hand-in", project)[0], 200)
        self.assertEqual(self.teacher.post(f"/api/grading/{e}")[0], 200)
        graded = wait_graded(self.teacher, e)
        row = next(r for r in graded["rows"] if r["student"]["key"] == dee.me["key"])
        self.assertEqual((row["result"], row["pictures_words"]), ("exit status 0", "pictures equal"), row)

    def test_try_finds_the_forms_files_beside_the_reference(self):
        """The form's files, new ones by their bytes, are beside the reference a Try runs: the level read
        from levels/1.txt moves the box."""
        pictures = []
        for x in (b"10\n", b"40\n"):
            status, body, _ = self.teacher.post("/api/exercises/try", {
                "solution": LEVEL, "script": SCRIPT,
                "files": [{"name": "levels/1.txt", "data": base64.b64encode(x).decode()}]})
            self.assertEqual((status, body.get("state")), (200, "done"), body)
            self.assertEqual(body["reference"]["result"], "exit status 0", body["reference"])
            pictures.append(body["reference"]["pictures"][0]["picture"])
        self.assertNotEqual(pictures[0], pictures[1], "the level's file was not beside the reference")

    def test_the_reference_is_run_once_for_many_checks(self):
        """Checks of an exercise whose reference's picture is new in every run all show one picture, also
        after a restart, and the reference runs for the first alone: it is made once and kept in the store."""
        shown, made = [], 0
        for k in range(3):
            if k == 2:
                made += self.reference_runs_said()
                self.server.start()
            status, answer, _ = self.check("Cid", self.noise, "int main() { return undeclared; }\n")
            self.assertEqual((status, answer.get("state"), answer.get("compiled")), (200, "done", False),
                             answer.get("error"))
            self.assertTrue(answer["words"].startswith("did not compile: line 1:"), answer["words"])
            self.assertIn("undeclared", answer["messages"])
            [shot] = answer["shots"]
            self.assertIsNone(shot["mine"])
            shown.append(shot["reference"])
        made += self.reference_runs_said()
        self.server.start()
        self.assertEqual(made, 1, "the reference ran for a Check after the first")
        self.assertTrue(shown[0].startswith("data:image/bmp;base64,"), shown[0][:40])
        self.assertEqual(shown, [shown[0]] * 3)

    def reference_runs_said(self):
        """Stops the server and counts the times its output says the Noise exercise's reference was run for a
        Check."""
        self.server.stop()
        return self.server.output().count(f"Check: the reference of exercise {self.noise} run")


class GradeClassList(unittest.TestCase):
    def test_namesakes_told_apart_and_a_removed_student_left_out(self):
        """Two students of one name are two rows a reader tells apart; a student taken off the
        class list is not graded, their hand-in kept. Nothing here needs compiling: no one graded
        handed in, and the exercise has no reference solution."""
        server = Server(PROGRAM).start()
        try:
            teacher = server.client().sign_in(server.teacher_address)
            e = teacher.post("/api/exercises", {"title": "Names", "script": SCRIPT})[1]["key"]
            self.assertEqual(teacher.post("/api/students", {"names": "Hal\nHal", "duplicates": True})[0], 200)
            ivy = teacher.post("/api/students", {"names": "Ivy"})[1][0]
            ivy_client = server.client().sign_in(ivy["address"])
            version = ivy_client.post(f"/api/work/{e}/save", {"source": BOX % 10})[1]["version"]
            self.assertEqual(ivy_client.post(f"/api/work/{e}/hand-in", {"version": version})[0], 200)
            self.assertEqual(teacher.post(f"/api/students/{ivy['key']}/remove", {})[0], 200)
            self.assertEqual(teacher.post(f"/api/grading/{e}")[0], 200)
            graded = wait_graded(teacher, e)
            self.assertEqual(graded["state"], "done", graded)
            self.assertEqual([(r["student"]["name"], r["result"]) for r in graded["rows"]],
                             [("Hal", "did not hand in"), ("Hal (2)", "did not hand in")])
            csv_text = teacher.get(f"/api/grading/{e}/results.csv")[1].decode("utf-8")
            self.assertEqual([row[0] for row in csv.reader(io.StringIO(csv_text))][1:], ["Hal", "Hal (2)"])
            # The removed student's work is still theirs.
            self.assertEqual(teacher.get(f"/api/work/{e}?student={ivy['key']}")[1]["handed_in"]["version"], version)
        finally:
            server.stop()


if __name__ == "__main__":
    main()
