"""The classroom's pages in headless Chromium: a student signs in by address,
types a program, sees it saved, runs it in the sandboxed frame (its pixels
read there, every one the desktop's for the same program), hands it in, gets a
compiler error marked in the editor, and gets back text the browser kept while
the server never saw it; the teacher grades and reads the table."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "web"), os.path.join(HERE, "..", "window", "examples")]

from server import classroom, main  # noqa: E402
from pictures import load_bmp  # noqa: E402

try:
    from browser import B64, Browser, decode  # noqa: E402
except ImportError as e:  # no python3-websocket
    Browser, missing = None, str(e)

PROGRAM = os.environ["CLASSROOM_SERVER"]
WEB_LIB = os.environ["GENV_WEB_LIB"]
DESKTOP_LIB = os.environ["GENV_DESKTOP_LIB"]  # genv's desktop libgenv.a
REPO = os.path.join(HERE, "..", "..")

# A box, lines, dots, a disc and text in genv's own font: drawn alike, pixel for pixel, on a page and a desktop.
GOOD = """#include <genv/graphics.hpp>
using namespace genv;
int main() {
gout.open(120, 80);
gout << color(255, 200, 0) << move_to(10, 10) << box(50, 30);
gout << color(40, 160, 255) << move_to(70, 8) << line(40, 60) << move_to(118, 2) << line(-50, 20);
for (int i = 0; i < 20; i++) gout << color(i * 12, 255 - i * 12, 128) << move_to(64 + i * 2, 74) << dot;
gout << color(200, 60, 90) << move_to(100, 40) << circle(9);
gout << color(255, 255, 255) << move_to(8, 50) << text("genv 42") << refresh;
event ev;
while (gin >> ev) {}
}
"""
BAD = "int main() {\nint x = \"three\";\n}\n"


def desktop_picture(source):
    """The window's picture of a program built for the desktop and run by a script that takes a shot."""
    with tempfile.TemporaryDirectory(prefix="classroom-desktop-") as folder:
        with open(os.path.join(folder, "main.cpp"), "w") as f:
            f.write(source)
        with open(os.path.join(folder, "shot.script"), "w") as f:
            f.write("shot desktop.bmp\n")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "sdl", "SDL_ttf", "x11"], check=True,
                               capture_output=True, text=True).stdout.split()
        flags += os.environ.get("GENV_DESKTOP_FLAGS", "").split()  # a sanitizer build's library needs them
        subprocess.run(["g++", "-std=c++20", "-O2", "main.cpp", "-I" + REPO, DESKTOP_LIB, *flags, "-o", "program"],
                       cwd=folder, check=True, timeout=120)
        env = {k: v for k, v in os.environ.items() if k != "SDL_VIDEODRIVER"}
        env["GENV_SCRIPT"] = "shot.script"
        subprocess.run(["./program"], cwd=folder, env=env, check=True, timeout=60, stdin=subprocess.DEVNULL)
        return load_bmp(os.path.join(folder, "desktop.bmp"))


def skip_or_fail(why):
    if os.environ.get("GENV_NO_SKIP"):
        raise AssertionError("here every test must run (GENV_NO_SKIP): " + why)
    raise unittest.SkipTest(why)


class Pages(unittest.TestCase):
    def setUp(self):
        if Browser is None:
            skip_or_fail("no python3-websocket: " + missing)
        if not os.path.exists(os.path.join(WEB_LIB, "libgenv.a")):
            skip_or_fail(f"no web library in {WEB_LIB}: ./scripts/web.sh --lib builds it")
        # With a limit on file sizes that a test can lower, to fill the disk.
        self.server, self.teacher, self.exercise, (self.ann,) = classroom(PROGRAM, names=["Ann"], file_size=1 << 40)
        status, sheet, _ = self.teacher.post(f"/api/students/{self.ann.me['key']}/new-address")
        self.address = sheet["address"]
        self.ann.sign_in(self.address)  # the new address ended the session of the old
        self.b = Browser()

    def tearDown(self):
        self.b.close()
        self.server.stop()

    def latest(self):
        return self.teacher.get(f"/api/work/{self.exercise}?student={self.ann.me['key']}")[1]

    def type_program(self, text):
        b = self.b
        b.js("document.querySelector('.cm-content').focus()")
        for kind in ("keyDown", "keyUp"):
            b.call("Input.dispatchKeyEvent", type=kind, modifiers=2, key="a", code="KeyA", windowsVirtualKeyCode=65)
        b.call("Input.insertText", text=text)

    def status(self, words, timeout=30):
        return self.b.wait_for(f"document.getElementById('status').textContent.startsWith({words!r})",
                               f"the status {words!r}", timeout)

    def program_pixels(self):
        """The program's canvas read inside its frame: width, height, and a pixel function."""
        b = self.b
        # The frame has no origin of the page's: Chromium runs it as a target of its own.
        deadline = time.monotonic() + 30
        while True:
            frames = [t for t in b.call("Target.getTargets")["targetInfos"]
                      if t["type"] == "iframe" and "/run/" in t["url"]]
            if frames:
                break
            self.assertLess(time.monotonic(), deadline, "no frame of the program")
            time.sleep(0.1)
        session = b.call("Target.attachToTarget", targetId=frames[0]["targetId"], flatten=True)["sessionId"]

        def evaluate(expression):
            b.next_id += 1
            b.ws.send(json.dumps({"id": b.next_id, "sessionId": session, "method": "Runtime.evaluate",
                                  "params": {"expression": expression, "returnByValue": True}}))
            while True:
                msg = json.loads(b.ws.recv())
                if msg.get("id") == b.next_id:
                    return msg["result"]
        deadline = time.monotonic() + 60
        while True:
            r = evaluate("""(() => {
              const c = document.getElementById('canvas');
              if (!c || !c.width) return null;
              const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
              const at = (x, y) => Array.from(d.slice((y * c.width + x) * 4, (y * c.width + x) * 4 + 3));
              return [c.width, c.height, at(30, 20), at(5, 5), at(59, 39), at(60, 40), %s];
            })()""" % (B64 % "d"))["result"].get("value")
            if r and r[2] != [0, 0, 0]:
                return r[:6] + [decode([r[0], r[1], r[6]])[2]]
            self.assertLess(time.monotonic(), deadline, "the program's frame showed nothing")
            time.sleep(0.1)

    def test_write_run_hand_in(self):
        b = self.b
        b.open(self.address)
        b.wait_for("location.pathname === '/student' && !!document.querySelector('.cm-content')", "the student's page")
        self.assertIn("Draw three circles", b.js("document.getElementById('text').textContent"))
        self.assertEqual(b.js("document.querySelector('.cm-content').textContent"), "int main() {}")
        # The secret leaves the address bar and the history.
        self.assertNotIn("signin", b.js("location.href"))

        desktop = desktop_picture(GOOD)
        self.type_program(GOOD)
        self.status("Saved")
        self.assertEqual(self.latest()["source"], GOOD)

        b.js("document.getElementById('run').click()")
        self.status("Running", timeout=180)
        frame = b.js("(() => { const f = document.getElementById('program');"
                     " return [f.getAttribute('sandbox'), f.contentDocument === null]; })()")
        self.assertEqual(frame, ["allow-scripts", True])  # the program cannot reach this page
        program_page = b.js("document.getElementById('program').src")
        width, height, inside, outside, corner_in, corner_out, rows = self.program_pixels()
        self.assertEqual((width, height), (120, 80))
        self.assertEqual((inside, corner_in), ([255, 200, 0], [255, 200, 0]))
        self.assertEqual((outside, corner_out), ([0, 0, 0], [0, 0, 0]))
        # Every pixel is the desktop's.
        self.assertEqual((desktop.width, desktop.height), (width, height))
        differ = [(x, y, rows[y][x], desktop.rows[y][x]) for y in range(height) for x in range(width)
                  if rows[y][x] != desktop.rows[y][x]]
        self.assertEqual(differ[:5], [], f"{len(differ)} pixels differ from the desktop's: (x, y, page, desktop)")
        self.assertGreater(len(desktop.colors()), 20)  # the picture holds what the program drew

        b.js("document.getElementById('handin').click()")
        b.wait_for("document.getElementById('handed').textContent.startsWith('Handed in')", "the hand-in")
        work = self.latest()
        self.assertEqual(work["handed_in"]["version"], work["version"])

        self.type_program(BAD)
        b.js("document.getElementById('run').click()")
        self.status("Did not compile", timeout=120)
        marked = b.wait_for("(() => { const l = document.querySelector('.cm-error-line');"
                            " return l && l.textContent; })()", "the error's line marked")
        self.assertEqual(marked, 'int x = "three";')
        self.assertIn("main.cpp:2:5", b.js("document.getElementById('messages').textContent"))

        # Text typed while the server was away, kept by the browser, comes back and is saved.
        b.js(f"localStorage.setItem('genv-classroom-{self.ann.me['key']}-{self.exercise}',"
             " JSON.stringify({source: '// typed offline\\n', at: Date.now() + 60000}))")
        b.open(b.js("location.href"))
        b.wait_for("(document.querySelector('.cm-content') || {}).textContent === '// typed offline'",
                   "the browser's copy restored")
        self.status("Saved")
        self.assertEqual(self.latest()["source"], "// typed offline\n")

        # On a full disk (or with PostgreSQL stopped) the page says so and keeps the text;
        # with room again (PostgreSQL started again) it saves it.
        if self.server.postgres:
            self.server.postgres.stop()
            self.type_program("// typed on a full disk\n")
            self.status("Not saved (the classroom cannot reach its store just now")
        else:
            self.server.disk_full()
            self.type_program("// typed on a full disk\n")
            self.status("Not saved (the server could not store this (its disk may be full)")
        self.assertEqual(b.js("document.querySelector('.cm-content').textContent"), "// typed on a full disk")
        self.assertIn("typed on a full disk", b.js(f"localStorage.getItem('genv-classroom-{self.ann.me['key']}-"
                                                   f"{self.exercise}')"))
        if self.server.postgres:
            self.server.postgres.start()
        else:
            self.server.room_again()
        self.status("Saved", timeout=30)
        self.assertEqual(self.latest()["source"], "// typed on a full disk\n")

        # The program's page opened by itself (a link a student sends) reaches nothing of the session.
        b.open(program_page)
        b.wait_for("!!document.getElementById('canvas')", "the program's page")
        self.assertEqual(b.js("fetch('/api/me').then((r) => r.text()).catch(() => 'refused')"), "refused")
        self.assertEqual(b.js("(() => { try { return document.cookie; } catch (e) { return 'refused'; } })()"),
                         "refused")

    def test_the_teachers_page(self):
        b = self.b
        version = self.ann.post(f"/api/work/{self.exercise}/save", {"source": "// Ann's circles\n"})[1]["version"]
        self.ann.post(f"/api/work/{self.exercise}/hand-in", {"version": version})
        b.open(self.server.teacher_address)
        b.wait_for("location.pathname === '/teacher' && document.querySelectorAll('#table tr').length === 1",
                   "the teacher's page with the class table")
        row = b.js("Array.from(document.querySelectorAll('#table td'), (td) => td.textContent)")
        self.assertEqual((row[0], row[2]), ("Ann", "—"))
        self.assertNotEqual(row[1], "—")  # saved
        self.assertTrue(row[3].startswith(f"#{version} "), row[3])
        # Grade: the table appears when the grading is done, the reference first.
        b.js("document.getElementById('grade').click()")
        graded = b.wait_for("document.querySelectorAll('#grade-rows tr').length === 2 &&"
                            " Array.from(document.querySelectorAll('#grade-rows tr'),"
                            " (tr) => Array.from(tr.cells, (td) => td.textContent))", "the grading's table", 120)
        self.assertEqual(graded[0][:3], ["reference solution", "—", "exit status 0"])
        self.assertEqual(graded[1][0], "Ann")
        self.assertTrue(graded[1][2].startswith("did not compile: "), graded[1])
        self.assertEqual(b.js("document.getElementById('grade-summary').textContent"),
                         "1 student: 1 handed in, 0 did not; 0 ended with exit status 0")
        # Opening Ann's work shows her code.
        b.js("document.querySelector('#table button').click()")
        b.wait_for("(document.querySelector('#open .cm-content') || {}).textContent === \"// Ann's circles\"",
                   "Ann's code opened")
        # The class list becomes a sheet of addresses, each of which signs its student in.
        b.js("document.getElementById('names').value = 'Bea\\n\\nCem\\n'; document.getElementById('add').click()")
        sheet = b.wait_for("document.querySelectorAll('#sheet tr').length === 2 &&"
                           " Array.from(document.querySelectorAll('#sheet tr'), (tr) => tr.textContent)", "the sheet")
        self.assertTrue(sheet[0].startswith("Bea") and sheet[1].startswith("Cem"), sheet)
        address = sheet[1][len("Cem"):]
        self.assertEqual(self.server.client().sign_in(address).me["name"], "Cem")
        b.wait_for("document.querySelectorAll('#table tr').length === 3", "the new students in the table")
        # A new exercise from the form.
        b.js("document.getElementById('new').click(); document.getElementById('title').value = 'Squares';"
             " document.getElementById('starting_code').value = 'int main() { return 4; }';"
             " document.querySelector('#form button').click()")
        b.wait_for("Array.from(document.querySelectorAll('#exercise option'), (o) => o.textContent).includes('Squares')",
                   "the new exercise")
        made = [e for e in self.teacher.get("/api/exercises")[1] if e["title"] == "Squares"]
        self.assertEqual(made[0]["starting_code"], "int main() { return 4; }")


if __name__ == "__main__":
    main()
