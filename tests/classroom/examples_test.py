"""genv's examples as a class's exercises, each source unchanged: the exercise gives fish.png
and hit.wav, the classroom's page fetches them (and DejaVu Sans) into the program's folder
before main starts, and the program finds them as it does on the desktop: the sprite and
the game draw the desktop's pixels, the text example its TrueType lines, the input example
the desktop's picture after a key, and the game's hit sounds, sample for sample, as the
desktop's scripted run mixes it. A file that cannot be fetched stays missing, said on the
console; a page opened without the classroom's files is left as it was built."""
import base64
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "web"), os.path.join(HERE, "..", "window", "examples")]

from server import Browser, Server, decode, main, need_browser, need_web_library, wait_done  # noqa: E402, F401
from pictures import load_bmp  # noqa: E402
import browser  # noqa: E402

PROGRAM = os.environ["CLASSROOM_SERVER"]
DESKTOP_LIB = os.environ["GENV_DESKTOP_LIB"]
REPO = os.path.join(HERE, "..", "..")
EXAMPLES = os.path.join(REPO, "examples")
HOSTS = "--host-resolver-rules=MAP *.test 127.0.0.1"
GIVEN = ["fish.png", "hit.wav"]
# Rows of the text example that hold TrueType text, which may differ from the desktop's, and its colour.
TRUETYPE_ROWS = range(120, 215)
TRUETYPE_COLOUR = (255, 220, 120)
# The web pages' Web Audio player (genvPull(n) hands back n frames of the page's sound), and:
SOUND_HOOK = browser.SOUND_HOOK + """// The game opens its sound at its first hit, after the keys that served: the player starts as
// it would on a page the student had touched since, so that the first hit is heard.
const add = EventTarget.prototype.addEventListener;
EventTarget.prototype.addEventListener = function (type, listener, options) {
  if (this === document && type === 'touchstart') listener();
  return add.call(this, type, listener, options);
};
"""
# The game: Space serves, and S held puts the paddle at the bottom, where the first serve comes.
GAME_SCRIPT = "shot first.bmp\nkey Space\ndown s\nwait 1500\n"
# A project of two sources that prints what helper.cpp adds up.
PROJECT = {
    "main.cpp": '#include <genv/graphics.hpp>\n#include <iostream>\n#include "sum.hpp"\n'
                "int main() { genv::gout.open(20, 20); std::cout << \"sum \" << sum(20, 22) << std::endl; }\n",
    "sum.hpp": "int sum(int a, int b);\n",
    "helper.cpp": '#include "sum.hpp"\nint sum(int a, int b) { return a + b; }\n',
}


def read(name):
    with open(os.path.join(EXAMPLES, name), "rb") as f:
        return f.read()


def desktop_run(example, script, audio=False):
    """The desktop's run of an example beside the given files, under a script: its shots by name,
    and the samples it mixed (16-bit, left and right) when audio is asked for."""
    with tempfile.TemporaryDirectory(prefix="classroom-example-") as folder:
        for name in GIVEN:
            shutil.copy(os.path.join(EXAMPLES, name), folder)
        with open(os.path.join(folder, "test.script"), "w") as f:
            f.write(script)
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "sdl", "SDL_ttf", "x11"], check=True,
                               capture_output=True, text=True).stdout.split()
        flags += os.environ.get("GENV_DESKTOP_FLAGS", "").split()
        subprocess.run(["g++", "-std=c++20", os.path.join(EXAMPLES, example), "-I" + REPO, DESKTOP_LIB, *flags,
                        "-o", "program"], cwd=folder, check=True, timeout=120)
        env = {k: v for k, v in os.environ.items() if k != "SDL_VIDEODRIVER"}
        env.update(GENV_SCRIPT="test.script", **({"GENV_AUDIO": "out.wav"} if audio else {}))
        subprocess.run(["./program"], cwd=folder, env=env, check=True, timeout=60, stdin=subprocess.DEVNULL)
        shots = {line.split()[1]: load_bmp(os.path.join(folder, line.split()[1]))
                 for line in script.splitlines() if line.startswith("shot ")}
        samples = None
        if audio:
            with open(os.path.join(folder, "out.wav"), "rb") as f:
                data = f.read()[44:]
            samples = list(struct.unpack("<%dh" % (len(data) // 2), data))
        return shots, samples


def from_first_sound(samples):
    first = next((i for i, v in enumerate(samples) if v), len(samples))
    return samples[first - first % 2:]


class Examples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_browser()
        need_web_library()
        # The programs on an origin of their own, where a page is opened by itself as a frame would.
        cls.server = Server(PROGRAM, extra=["--workers", "2"])
        cls.pages = f"http://pages.test:{cls.server.port}"
        cls.server.start("--pages-origin", cls.pages)
        t = cls.teacher = cls.server.client().sign_in(cls.server.teacher_address)
        # The exercise's files, one new file a request as the teacher's page sends them.
        status, e, _ = t.post("/api/exercises", {"title": "Examples", "files": [
            {"name": "fish.png", "data": base64.b64encode(read("fish.png")).decode()}]})
        assert status == 200, e
        cls.exercise = e["key"]
        status, body, _ = t.request("PUT", f"/api/exercises/{cls.exercise}", {"title": "Examples", "files": [
            {"name": "fish.png", "hash": hashlib.sha256(read("fish.png")).hexdigest()},
            {"name": "hit.wav", "data": base64.b64encode(read("hit.wav")).decode()}]})
        assert status == 200, body
        e = next(x for x in t.get("/api/exercises")[1] if x["key"] == cls.exercise)
        cls.given = {f["name"]: f["hash"] for f in e["files"]}
        assert sorted(cls.given) == GIVEN, e
        # Every Run queued at once, compiled while the desktop's runs are made.
        cls.jobs = {}
        for name in ["sprite.cpp", "text.cpp", "game.cpp", "input.cpp"]:
            status, body, _ = t.post("/api/run", {"source": read(name).decode(), "exercise": cls.exercise})
            assert status == 200, body
            cls.jobs[name] = body["job"]
        status, body, _ = t.post("/api/run", {"source": PROJECT["main.cpp"], "files": [
            {"name": n, "text": s} for n, s in PROJECT.items() if n != "main.cpp"]})
        assert status == 200, body
        cls.jobs["project"] = body["job"]
        cls.b = Browser(args=[HOSTS])
        cls.b.call("Page.addScriptToEvaluateOnNewDocument", source=SOUND_HOOK)

    @classmethod
    def tearDownClass(cls):
        cls.b.close()
        cls.server.stop()

    def open(self, name, files=None):
        """Opens a Run's page as the student's page frames it: with the files, by default the exercise's."""
        done = wait_done(self.teacher, self.jobs[name])
        self.assertTrue(done["compiled"], done["messages"])
        self.assertTrue(done["page"].startswith(self.pages + "/run/"), done["page"])
        fragment = "" if files is False else "#files=" + urllib.parse.quote(json.dumps(
            self.given if files is None else files))
        # Away first: a page again with another fragment would not load again.
        self.b.open("about:blank")
        self.b.wait_for("location.href === 'about:blank'", "a blank page")
        self.b.open(done["page"] + fragment)

    def first_frame(self):
        self.b.wait_for("window.genvTest && genvTest.frames >= 1", "the program's first frame", 30)
        return decode(self.b.js("(() => { const f = genvTest.first; return [f.w, f.h, btoa(Array.from(f.bytes,"
                                " c => String.fromCharCode(c)).join(''))]; })()"))

    def assert_rows(self, page, desktop, rows, what):
        w, h, got = page
        self.assertEqual((w, h), (desktop.width, desktop.height), what)
        differ = [y for y in rows if got[y] != desktop.rows[y]]
        self.assertEqual(differ[:10], [], f"{what}: {len(differ)} rows differ from the desktop's")

    def test_sprite_loads_its_picture(self):
        # The first frame is the first tick's: the desktop's after one 40 ms tick.
        shots, _ = desktop_run("sprite.cpp", "wait 40\nshot first.bmp\n")
        self.open("sprite.cpp")
        self.assert_rows(self.first_frame(), shots["first.bmp"], range(300), "the sprite's first frame")
        # Without its picture the program stops as on the desktop, and the page says why on the console.
        self.open("sprite.cpp", {"fish.png": "0" * 64})
        self.assertEqual(self.b.wait_for("document.body && document.body.dataset.exited", "the end", 30), "1")
        said = [str(m) for m in self.b.console]
        self.assertTrue(any("fish.png could not be fetched (the server answered 404)" in m for m in said), said[-5:])
        self.assertTrue(any(m.startswith("cannot load") and "fish.png" in m for m in said), said[-5:])

    def test_text_finds_the_font(self):
        shots, _ = desktop_run("text.cpp", "shot first.bmp\n")
        desktop = shots["first.bmp"]
        self.open("text.cpp", {})
        page = self.first_frame()
        self.assert_rows(page, desktop, [y for y in range(300) if y not in TRUETYPE_ROWS], "the text")
        # TrueType text is drawn in its colour, as on the desktop (not the missing font's words in white).
        for rows, where in [(page[2], "the page"), (desktop.rows, "the desktop")]:
            self.assertTrue(any(TRUETYPE_COLOUR in rows[y] for y in TRUETYPE_ROWS), f"no TrueType text on {where}")
        # Opened without the classroom's files, the page fetches no font: the example says it has none.
        self.open("text.cpp", False)
        page = self.first_frame()
        self.assertFalse(any(TRUETYPE_COLOUR in page[2][y] for y in TRUETYPE_ROWS), "a font where none was given")

    def test_input_shows_a_key(self):
        # The tick counter's rows are left out: they are the rows two desktop shots a second apart differ in.
        shots, _ = desktop_run("input.cpp", "key a\nshot a.bmp\nwait 1000\nshot later.bmp\n")
        a, later = shots["a.bmp"], shots["later.bmp"]
        steady = [y for y in range(a.height) if a.rows[y] == later.rows[y]]
        self.assertLess(len(steady), a.height)
        self.open("input.cpp")
        self.first_frame()
        self.b.key("a", "KeyA", "a", 65)
        deadline = time.monotonic() + 10
        while True:
            w, h, rows = decode(self.b.js("(() => { const f = genvTest.latest; return [f.w, f.h, btoa(Array.from("
                                          "f.bytes, c => String.fromCharCode(c)).join(''))]; })()"))
            if all(rows[y] == a.rows[y] for y in steady) or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assert_rows((w, h, rows), a, steady, "the input example after a")

    def test_game_sounds_its_hit(self):
        shots, desktop = desktop_run("game.cpp", GAME_SCRIPT, audio=True)
        want = from_first_sound(desktop)
        want = want[:max((i for i, v in enumerate(want) if v), default=0) + 1]
        self.assertGreater(len(want), 1000, "the desktop's run played nothing")
        self.open("game.cpp")
        self.assert_rows(self.first_frame(), shots["first.bmp"], range(300), "the game's first frame")
        self.b.key(" ", "Space", " ", 32)
        self.b.key("s", "KeyS", "s", 83, up=False)
        self.b.wait_for("window.genvSound.node !== null", "the page's player, opened at the first hit")
        heard = []
        deadline = time.monotonic() + 10
        while len(from_first_sound(heard)) < len(want) and time.monotonic() < deadline:
            heard += self.b.js("genvPull(1024)")
            time.sleep(0.03)
        got = from_first_sound(heard)[:len(want)]
        self.assertEqual(len(got), len(want), "the page played no hit")
        differ = next((i for i in range(len(want)) if got[i] != want[i]), None)
        self.assertIsNone(differ, "the page's samples differ from the desktop's from this one on")

    def test_a_project_of_two_sources_runs(self):
        self.open("project", {})
        self.assertEqual(self.b.wait_for("document.body && document.body.dataset.exited", "the end", 30), "0")
        self.assertEqual(self.b.js("document.getElementById('output').textContent"), "sum 42\n")

    def test_files_and_font_on_both_origins(self):
        fish = self.given["fish.png"]
        for host in [f"127.0.0.1:{self.server.port}", f"pages.test:{self.server.port}"]:
            with self.subTest(host):
                status, body, r = self.teacher.get(f"/run/files/{fish}", headers={"Host": host})
                self.assertEqual((status, body), (200, read("fish.png")))
                for header, value in [("Content-Type", "application/octet-stream"),
                                      ("Content-Disposition", "attachment"), ("X-Content-Type-Options", "nosniff"),
                                      ("Access-Control-Allow-Origin", "*"),
                                      ("Cache-Control", "public, max-age=31536000, immutable")]:
                    self.assertEqual(r.getheader(header), value, header)
                status, body, r = self.teacher.get("/run/font/DejaVuSans.ttf", headers={"Host": host})
                self.assertEqual(status, 200)
                with open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb") as f:
                    self.assertEqual(body, f.read())
                self.assertEqual(r.getheader("Access-Control-Allow-Origin"), "*")
                # A file the store has not: a refusal the page of no origin reads too.
                status, _, r = self.teacher.get("/run/files/" + "0" * 64, headers={"Host": host})
                self.assertEqual((status, r.getheader("Access-Control-Allow-Origin")), (404, "*"))


if __name__ == "__main__":
    main()
