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

from server import B64, Browser, Server, classroom, decode, main, need_browser, skip_or_fail, wait_done  # noqa: E402
from pictures import load_bmp  # noqa: E402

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
# A program without genv: the page has no file system of genv's to hook.
HELLO = '#include <cstdio>\nint main() { std::puts("hi"); return 3; }\n'
NOTICE = "This is a program written by a student, not a page of the classroom"
# Addresses of this machine that are not secure origins, where Chromium names no Sec-Fetch-Dest.
HOSTS = "--host-resolver-rules=MAP *.test 127.0.0.1"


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



class Pages(unittest.TestCase):
    def setUp(self):
        need_browser()
        if not os.path.exists(os.path.join(WEB_LIB, "libgenv.a")):
            skip_or_fail(f"no web library in {WEB_LIB}: ./scripts/web.sh --lib builds it")
        # With a limit on file sizes that a test can lower, to fill the disk.
        self.server, self.teacher, self.exercise, (self.ann,) = classroom(PROGRAM, names=["Ann"], file_size=1 << 40)
        status, sheet, _ = self.teacher.post(f"/api/students/{self.ann.me['key']}/new-address")
        self.address = sheet["address"]
        self.ann.sign_in(self.address)  # the new address ended the session of the old
        self.b = Browser(args=[HOSTS])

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

    def open_student_page(self):
        self.b.open(self.address)
        self.b.wait_for("location.pathname === '/student' && !!document.querySelector('.cm-content')",
                        "the student's page")

    def program_frame(self):
        """A function that evaluates JavaScript in the program's frame."""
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
        return evaluate

    def program_ended(self):
        """What the program in the frame printed, and what its page said at its end."""
        evaluate = self.program_frame()
        deadline = time.monotonic() + 30
        while True:
            r = evaluate("document.body && 'exited' in document.body.dataset &&"
                         " [document.getElementById('output').textContent,"
                         "  document.getElementById('ended').hidden ? '' : document.getElementById('ended').textContent]")
            if r["result"].get("value"):
                return r["result"]["value"]
            self.assertLess(time.monotonic(), deadline, f"the program in the frame did not end: {r}")
            time.sleep(0.1)

    def program_pixels(self):
        """The program's canvas read inside its frame: width, height, and a pixel function."""
        evaluate = self.program_frame()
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
        self.open_student_page()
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

        # The program's page opened by itself (a link a student sends) is not run, and reaches nothing of the session.
        b.open(program_page)
        b.wait_for(f"document.body && document.body.textContent.startsWith({NOTICE!r})", "the notice")
        self.assertFalse(b.js("!!document.getElementById('canvas')"))
        self.assertEqual(b.js("fetch('/api/me').then((r) => r.text()).catch(() => 'refused')"), "refused")
        self.assertEqual(b.js("(() => { try { return document.cookie; } catch (e) { return 'refused'; } })()"),
                         "refused")

    def test_hand_in_while_a_save_is_on_its_way(self):
        """Hand in hands in the text on the screen, though its save is held back or fails."""
        b = self.b
        self.open_student_page()
        for let_go in ("continueRequest", "failRequest"):
            with self.subTest(let_go):
                self.type_program(f"// saved before, {let_go}\n")
                self.status("Saved")
                on_screen = f"// on the screen, {let_go}\n"
                b.call("Fetch.enable", patterns=[{"urlPattern": "*/save"}])
                b.paused.clear()
                self.type_program(on_screen)
                deadline = time.monotonic() + 30
                while not b.paused:  # the save, a second after the typing
                    self.assertLess(time.monotonic(), deadline, "no save of the text on the screen")
                    b.js("0")
                    time.sleep(0.05)
                b.js("window.confirm = () => true")  # a text never run is handed in when the student says so
                b.js("document.getElementById('handin').click()")
                time.sleep(0.5)  # the hand-in's time to overtake the save
                extra = {"errorReason": "ConnectionReset"} if let_go == "failRequest" else {}
                b.call("Fetch." + let_go, requestId=b.paused[0]["requestId"], **extra)
                b.call("Fetch.disable")
                self.status("Handed in")
                shown = b.js("Array.from(document.querySelectorAll('.cm-line'), (l) => l.textContent).join('\\n')")
                self.assertEqual(shown, on_screen)
                work = self.latest()
                handed = self.teacher.get(f"/api/versions/{work['handed_in']['version']}")[1]
                self.assertEqual(handed["source"], on_screen)
                # The held save, come late, is not the latest version in its place.
                self.assertEqual(work["source"], on_screen)
                self.assertIn(f"version {work['handed_in']['number']} at ",
                              b.js("document.getElementById('handed').textContent"))

    def test_a_program_without_genv(self):
        self.open_student_page()
        self.type_program(HELLO)
        self.b.js("document.getElementById('run').click()")
        self.status("ended: exit status 3", timeout=180)
        self.assertEqual(self.program_ended(), ["hi\n", "The program ended with exit status 3."])

    def test_a_program_opened_by_itself(self):
        """Under the classroom's address a program runs only in the classroom's frame."""
        done = wait_done(self.ann, self.ann.post("/api/run", {"source": HELLO})[1]["job"])
        page = done["page"]
        # A browser names what the page is opened as: a document is refused, with a notice and no program.
        for dest, expected in [(None, 200), ("iframe", 200), ("document", 403), ("embed", 403)]:
            with self.subTest(dest=dest):
                status, html, r = self.ann.get(page, headers={"Sec-Fetch-Dest": dest} if dest else {})
                self.assertEqual(status, expected)
                self.assertIn("sandbox", r.getheader("Content-Security-Policy"))
                if expected == 200:
                    # Its first script stops it outside a frame, before the program's script is read.
                    self.assertLess(html.index(b"window.parent === window"), html.index(b"page.js"))
                    self.assertIn("allow-scripts", r.getheader("Content-Security-Policy"))
                else:
                    self.assertIn(NOTICE.encode(), html)
                    self.assertNotIn(b"page.js", html)
                    self.assertNotIn("allow-scripts", r.getheader("Content-Security-Policy"))
        # Chromium names it a document at 127.0.0.1, a secure origin (the server refuses it), and not at
        # classroom.test, which is not (the page stops itself).
        for host in ("127.0.0.1", "classroom.test"):
            with self.subTest(host=host):
                self.b.open(f"http://{host}:{self.server.port}{page}")
                self.b.wait_for(f"document.body && document.body.textContent.startsWith({NOTICE!r})", "the notice")
                time.sleep(1)  # the program's time to run, if it were there
                self.assertEqual(self.b.js("[typeof Module, !!document.getElementById('canvas'), document.body.textContent.trim()]"),
                                 ["undefined", False, NOTICE + ": it runs only inside the classroom page."])

    def test_pages_of_their_own_origin(self):
        """With --pages-origin the programs are served there alone, and run there opened by themselves too."""
        self.server.stop()
        self.server = server = Server(PROGRAM)
        pages = f"http://pages.test:{server.port}"
        server.start("--pages-origin", pages)
        teacher = server.client().sign_in(server.teacher_address)
        teacher.post("/api/exercises", {"title": "Hello", "starting_code": "int main() {}\n"})
        address = teacher.post("/api/students", {"names": "Ann"})[1][0]["address"]
        ann = server.client().sign_in(address)
        done = wait_done(ann, ann.post("/api/run", {"source": HELLO})[1]["job"])
        self.assertTrue(done["page"].startswith(pages + "/run/"), done["page"])
        path = done["page"][len(pages):]
        classroom_host, pages_host = f"127.0.0.1:{server.port}", f"pages.test:{server.port}"
        for host, asked, dest, expected in [
                (classroom_host, path, "iframe", 404), (classroom_host, path.replace(".html", ".wasm"), None, 404),
                (pages_host, path, "iframe", 200), (pages_host, path, "document", 200),
                (pages_host, path.replace(".html", ".wasm"), None, 200),
                (pages_host, "/student", None, 404), (pages_host, "/api/me", None, 404),
                (pages_host, "/signin/" + address.rsplit("/", 1)[1], None, 404), (classroom_host, "/student", None, 200)]:
            with self.subTest(host=host, path=asked, dest=dest):
                headers = {"Host": host, **({"Sec-Fetch-Dest": dest} if dest else {})}
                status, body, r = ann.get(asked, headers=headers)
                self.assertEqual(status, expected, str(body)[:200])
                if expected == 200 and asked == path:
                    self.assertNotIn(b"window.parent === window", body)
                    self.assertIn("sandbox allow-scripts", r.getheader("Content-Security-Policy"))
        # The student's page runs it in its frame from there, and opened by itself it runs there too.
        b = self.b
        b.open(address)
        b.wait_for("location.pathname === '/student' && !!document.querySelector('.cm-content')", "the student's page")
        self.type_program(HELLO)
        b.js("document.getElementById('run').click()")
        # Known at once: the same source ran before (its save's "Saved" may come after "Running").
        b.wait_for(f"document.getElementById('program').src === {done['page']!r}", "the program's frame")
        self.assertEqual(self.program_ended(), ["hi\n", "The program ended with exit status 3."])
        b.open(done["page"])
        b.wait_for("document.body && document.body.dataset.exited === '3'", "the program's end")
        self.assertEqual(b.js(f"fetch('http://127.0.0.1:{server.port}/api/me', {{credentials: 'include'}})"
                              ".then((r) => r.text()).catch(() => 'refused')"), "refused")

    def test_the_teachers_page(self):
        b = self.b
        saved = self.ann.post(f"/api/work/{self.exercise}/save", {"source": "// Ann's circles\n"})[1]
        self.ann.post(f"/api/work/{self.exercise}/hand-in", {"version": saved["version"]})
        b.open(self.server.teacher_address)
        b.wait_for("location.pathname === '/teacher' && document.querySelectorAll('#table tr').length === 1",
                   "the teacher's page with the class table")
        row = b.js("Array.from(document.querySelectorAll('#table td'), (td) => td.textContent)")
        self.assertEqual((row[0], row[2]), ("Ann", "—"))
        self.assertNotEqual(row[1], "—")  # saved
        self.assertTrue(row[3].startswith(f"version {saved['number']}, "), row[3])  # Ann's own count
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
        sheet = b.wait_for("document.querySelectorAll('#sheet .card').length === 2 &&"
                           " Array.from(document.querySelectorAll('#sheet .card'),"
                           " (c) => [c.querySelector('.name').textContent, c.querySelector('.link').textContent])",
                           "the sheet")
        self.assertEqual([name for name, _ in sheet], ["Bea", "Cem"], sheet)
        address = sheet[1][1]
        self.assertEqual(self.server.client().sign_in(address).me["name"], "Cem")
        b.wait_for("document.querySelectorAll('#table tr').length === 3", "the new students in the table")
        # A new exercise from the form.
        b.js("document.getElementById('new').click(); document.getElementById('title').value = 'Squares';"
             " document.querySelector('#starting_code .cm-content').focus()")
        b.call("Input.insertText", text="int main() { return 4; }")
        b.js("document.querySelector('#save').click()")
        b.wait_for("Array.from(document.querySelectorAll('#exercise option'), (o) => o.textContent).includes('Squares')",
                   "the new exercise")
        made = [e for e in self.teacher.get("/api/exercises")[1] if e["title"] == "Squares"]
        self.assertEqual(made[0]["starting_code"], "int main() { return 4; }")


if __name__ == "__main__":
    main()
