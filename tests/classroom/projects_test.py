"""Projects on the pages, in one headless Chromium: a student adds a source (a tab) and a picture (a
drop), Run gives the program both beside the exercise's own file, a reload shows the whole project,
names are refused in the server's words, a source too large for the server gets its words; the
teacher adds a file to the exercise by a drop."""
import base64
import hashlib
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "web")]

from server import (Browser, axe_faults, classroom, main, need_axe, need_browser, need_web_library,  # noqa: E402
                    set_size)

PROGRAM = os.environ["CLASSROOM_SERVER"]
# A 2 x 1 PNG: a red and a blue pixel.
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAAD0lEQVR4nGP4z8DAwPAfAA/7Av7Rx5YwAAAAAElFTkSuQmCC")
GIVEN = b"given\n"
SPRITE = "inline int sprite_value() { return 3; }\n"
# Its exit status says what it found: 10 for the picture whole, 20 for the exercise's file, 3 from sprite.hpp.
MAIN = """#include "sprite.hpp"
#include <fstream>
#include <iterator>
#include <string>
int main() {
    std::ifstream a("apple.png", std::ios::binary), g("given.txt");
    std::string png((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>()), word;
    g >> word;
    return (png.size() == %d ? 10 : 0) + (word == "given" ? 20 : 0) + sprite_value();
}
""" % len(PNG)
CTRL = 2
# Check: the teacher's red box 40 x 30, the student's half of it.
BOX = """#include <genv/graphics.hpp>
using namespace genv;
int main() {
    gout.open(40, 30);
    gout << color(200, 0, 0) << move_to(0, 0) << box(%d, 30) << refresh;
    event ev;
    while (gin >> ev) {}
}
"""


class Projects(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_browser()
        need_web_library()
        cls.server, cls.teacher, cls.exercise, (cls.ann,) = classroom(PROGRAM, names=["Ann"])
        status, body, _ = cls.teacher.request("PUT", f"/api/exercises/{cls.exercise}", {
            "title": "Sprites", "text": "Draw the apple.", "starting_code": "int main() {}\n", "script": "",
            "solution": "int main() { return 0; }\n",
            "files": [{"name": "given.txt", "data": base64.b64encode(GIVEN).decode()}]})
        assert status == 200, body
        status, body, _ = cls.teacher.post("/api/exercises", {
            "title": "Boxes", "text": "A red box.", "starting_code": BOX % 40, "script": "wait 100\nshot box.png\n",
            "solution": BOX % 40, "check": True})
        assert status == 200, body
        cls.boxes = body["key"]
        cls.address = cls.teacher.post(f"/api/students/{cls.ann.me['key']}/new-address")[1]["address"]
        cls.ann.sign_in(cls.address)
        need_axe()
        cls.b = Browser()

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "b", None):
            cls.b.close()
        if getattr(cls, "server", None):
            cls.server.stop()

    def work(self):
        return self.teacher.get(f"/api/work/{self.exercise}?student={self.ann.me['key']}")[1]

    def open_student_page(self):
        self.b.open(self.address)
        self.b.wait_for("location.pathname === '/student' && !!document.querySelector('.cm-content') &&"
                        " document.getElementById('versions').options.length > 0", "the student's page")
        self.b.js("window.confirm = () => true")

    def set_text(self, text):
        b = self.b
        b.js("document.querySelector('.cm-content').focus()")
        for kind in ("keyDown", "keyUp"):
            b.call("Input.dispatchKeyEvent", type=kind, modifiers=CTRL, key="a", code="KeyA", windowsVirtualKeyCode=65)
        b.call("Input.insertText", text=text)

    def status(self, words, timeout=30):
        shown = "document.getElementById('status').textContent"
        try:
            return self.b.wait_for(f"{shown}.startsWith({words!r})", f"the status {words!r}", timeout)
        except Exception as e:
            raise AssertionError(f"{e}; the status: {self.b.js(shown)!r}") from None

    def tabs(self):
        return self.b.js("Array.from(document.querySelectorAll('#tabs [role=tab]'), (t) => t.textContent)")

    def new_source(self, name):
        b = self.b
        b.js("document.getElementById('new-file').click()")
        b.js(f"document.getElementById('name-input').value = {json.dumps(name)};"
             " document.getElementById('name-ok').click()")

    def drop(self, name, data, on="document.body"):
        """Files dropped on the page (on an element of it), as the browser gives them."""
        self.b.js(f"""(() => {{
            const t = new DataTransfer();
            t.items.add(new File([Uint8Array.from(atob({base64.b64encode(data).decode()!r}), (c) => c.charCodeAt(0))],
                                 {name!r}));
            {on}.dispatchEvent(new DragEvent("drop", {{ dataTransfer: t, bubbles: true, cancelable: true }}));
        }})()""")

    def test_a_project_made_run_and_reloaded(self):
        b = self.b
        set_size(self.b, 1366, 768)
        self.open_student_page()
        self.assertEqual(self.tabs(), ["main.cpp"])
        self.assertTrue(b.js("document.getElementById('check').hidden"), "Check where the exercise has no script")
        self.assertTrue(b.js("document.getElementById('name-form').offsetParent === null"), "the name's form unasked")
        self.new_source("sprite.hpp")
        b.wait_for("document.querySelector('#tabs [aria-selected=true]').textContent === 'sprite.hpp'", "the new tab")
        self.set_text(SPRITE)
        # Dropped on the editor: the picture joins the project, its bytes stay out of the text.
        self.drop("apple.png", PNG, on="document.querySelector('.cm-content')")
        b.wait_for("!!document.querySelector('#file-list a[download]')", "the dropped picture saved")
        b.js("document.getElementById('tab-0').click()")
        self.set_text(MAIN)
        b.js("document.getElementById('run').click()")
        self.status("ended: exit status 33", timeout=120)
        files = json.loads(b.js("decodeURIComponent(document.getElementById('program').src.split('#files=')[1])"))
        work = self.work()
        given = {f["name"]: f["hash"] for f in work["exercise_files"]}
        self.assertEqual(files, {"apple.png": hashlib.sha256(PNG).hexdigest(), "given.txt": given["given.txt"]})

        # The whole project is the server's (Run saved it first): a reload shows it, the picture's
        # thumbnail from the server.
        b.open(b.js("location.href"))
        b.wait_for("document.querySelectorAll('#tabs [role=tab]').length === 2", "the project's tabs")
        self.assertEqual(self.tabs(), ["main.cpp", "sprite.hpp"])
        b.js("document.getElementById('files').open = true")
        b.wait_for("(document.querySelector('#file-list img') || {}).naturalWidth === 2", "the picture's thumbnail")
        self.assertEqual(b.js("document.querySelector('#file-list .file-name').textContent"), "apple.png")
        self.assertEqual(b.js("document.querySelector('#exercise-files .file-name').textContent"), "given.txt")
        b.js("document.getElementById('tab-1').click()")
        self.assertEqual(b.js("document.querySelector('.cm-content').textContent"), SPRITE.strip())
        self.assertEqual(b.js("document.querySelector('.cm-content').getAttribute('aria-label')"), "sprite.hpp")
        sources = {f["name"]: f.get("text") for f in self.work()["files"]}
        self.assertEqual(sources, {"sprite.hpp": SPRITE, "apple.png": None})
        # An old version is the whole project as it was: the first, saved with the picture, before main.cpp changed.
        b.js("const v = document.getElementById('versions'); v.value = v.options[v.options.length - 1].value;"
             " v.dispatchEvent(new Event('change'))")
        b.wait_for("!document.getElementById('old').hidden", "the old version")
        self.assertEqual(self.tabs(), ["main.cpp", "sprite.hpp"])
        self.assertEqual(b.js("document.querySelector('.cm-content').textContent"), "int main() {}")
        self.assertEqual(b.js("Array.from(document.querySelectorAll('#file-list .file-name'), (n) => n.textContent)"),
                         ["apple.png"])
        b.js("document.getElementById('back').click()")
        self.assertIn("sprite_value()", b.js("document.querySelector('.cm-content').textContent"))
        # Every new control named, its tabs and lists too, with the files and the name's form shown.
        b.js("document.getElementById('new-file').click()")
        self.assertEqual(axe_faults(self.b), [])
        b.js("document.getElementById('name-cancel').click()")

        # The page still fits a Chromebook's screen without scrolling, the files folded or not.
        set_size(self.b, 1024, 600)
        for shown in ("false", "true"):
            b.js(f"document.getElementById('files').open = {shown}")
            self.assertLessEqual(b.js("document.scrollingElement.scrollHeight"), 600, "files shown: " + shown)

    def test_check_shows_the_pictures_side_by_side(self):
        b = self.b
        set_size(self.b, 1366, 768)
        self.open_student_page()
        b.js(f"document.getElementById('exercise').value = '{self.boxes}';"
             " document.getElementById('exercise').dispatchEvent(new Event('change'))")
        b.wait_for("!document.getElementById('check').hidden", "Check")
        self.set_text(BOX % 20)
        while_running = b.js("document.getElementById('check').click();"
                             " [document.getElementById('check').textContent, document.getElementById('check').disabled]")
        self.assertEqual(while_running, ["Checking…", True])
        b.wait_for("document.getElementById('check-result').open", "Check's answer", 120)
        shot = b.js("Array.from(document.querySelectorAll('#check-shots img'), (i) => i.alt)")
        self.assertEqual(shot, ["your picture box.png", "the teacher's picture box.png", "where box.png differs"])
        self.assertIn("differ", b.js("document.getElementById('check-words').textContent"))
        self.assertTrue(b.wait_for("Array.from(document.querySelectorAll('#check-shots img')).every((i) => i.naturalWidth === 40)",
                                   "the pictures shown"))
        self.assertEqual(axe_faults(self.b), [])
        b.js("document.getElementById('check-close').click()")
        self.assertEqual(b.js("document.getElementById('check').textContent"), "Check")
        # Checked is saved: the project Checked is the latest version.
        work = self.ann.get(f"/api/work/{self.boxes}")[1]
        self.assertEqual(work["source"], BOX % 20)

    def test_names_refused_in_the_servers_words(self):
        b = self.b
        set_size(self.b, 1366, 768)
        self.open_student_page()
        tabs = self.tabs()
        for name in ["../up.hpp", "a\\b.hpp", "/root.hpp", "a//b.hpp", "main.cpp", "given.txt", ""]:
            with self.subTest(name=name):
                status, body, _ = self.ann.post(f"/api/work/{self.exercise}/save",
                                                {"source": "int main() {}\n", "files": [{"name": name, "text": ""}]})
                self.assertIn(status, (400, 409))
                self.new_source(name)
                shown = b.wait_for("document.getElementById('file-status').textContent", "the refusal")
                self.assertEqual(shown, body["error"])
                self.assertFalse(b.js("document.getElementById('name-form').hidden"))
                b.js("document.getElementById('name-cancel').click()")
        self.assertEqual(self.tabs(), tabs)

        # What only the server knows, its bound on a source, in its words; the source removed, saved again.
        self.drop("big.hpp", b"// " + b"x" * (300 << 10) + b"\n")
        self.status("Not saved (big.hpp is larger than 256 KiB)")
        b.js("document.getElementById('remove-file').click()")
        self.status("Saved")
        self.assertNotIn("big.hpp", self.tabs())

    def test_the_teachers_exercise_files(self):
        b = self.b
        set_size(self.b, 1366, 768)
        b.open(self.server.teacher_address)
        b.wait_for("location.pathname === '/teacher' && !!document.getElementById('exercise') &&"
                   " document.getElementById('exercise').options.length > 1",
                   "the teacher's page")
        b.js("document.getElementById('tab-exercise').click()")
        b.wait_for("!!document.querySelector('#exercise-files .file-name')", "the exercise's files")
        self.drop("sky.png", PNG)
        b.wait_for("document.querySelectorAll('#exercise-files .file-name').length === 2", "the dropped file")
        exercise = next(e for e in self.teacher.get("/api/exercises")[1] if e["key"] == self.exercise)
        self.assertEqual({f["name"]: f["size"] for f in exercise["files"]}, {"given.txt": len(GIVEN), "sky.png": len(PNG)})
        self.assertEqual(exercise["title"], "Sprites")
        b.js("document.getElementById('add-starting').click()")
        self.assertEqual(axe_faults(self.b), [])

        # A student's work opened is the whole project: each source by the Source list, the other files to download.
        status, body, _ = self.ann.post(f"/api/work/{self.exercise}/save", {"source": MAIN, "files": [
            {"name": "sprite.hpp", "text": SPRITE}, {"name": "apple.png", "data": base64.b64encode(PNG).decode()}]})
        self.assertEqual(status, 200, body)
        b.js("document.getElementById('tab-lesson').click()")
        b.wait_for("document.querySelectorAll('#table button').length === 1", "the class table")
        b.js("document.querySelector('#table button').click()")
        b.wait_for("document.getElementById('work-file').options.length === 2", "Ann's sources")
        b.js("const s = document.getElementById('work-file'); s.value = 'sprite.hpp'; s.dispatchEvent(new Event('change'))")
        self.assertEqual(b.js("document.querySelector('#open .cm-content').textContent"), SPRITE.strip())
        self.assertEqual(b.js("document.querySelector('#open .cm-content').getAttribute('aria-label')"), "Ann's code, sprite.hpp")
        self.assertEqual(b.js("document.getElementById('work-files').textContent"), "apple.png (%d bytes) " % len(PNG))


if __name__ == "__main__":
    main()
