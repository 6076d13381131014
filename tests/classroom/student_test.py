"""The student's page as a class uses it, in one headless Chromium: the editor's habits
(braces, indents, Tab, Ctrl+Enter, Ctrl+S, its name), its colours and text size, the
exercise's text, old versions read only and restored, a hand-in of a version that did
not compile, the manual, and signing out of both pages."""
import json
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "web")]

from server import Browser, classroom, main, need_browser, skip_or_fail  # noqa: E402

PROGRAM = os.environ["CLASSROOM_SERVER"]
WEB_LIB = os.environ["GENV_WEB_LIB"]
TEXT = ("Draw three circles.\n\nThen:\n1. one **red**\n2. one *green*\n3. one `blue`\n\n"
        "<img src=x onerror=\"document.title='hacked'\"><script>document.title='hacked'</script>")
BAD = "int main() { return nothing; }\n"
SIZES = [(1024, 600), (1366, 768)]
CTRL = 2
SHIFT = 8



class Recording:
    """The DevTools socket, keeping the dialogs the page opens (the Browser drops such events)."""

    def __init__(self, ws):
        self.ws, self.dialogs = ws, []

    def send(self, data):
        self.ws.send(data)

    def recv(self):
        data = self.ws.recv()
        msg = json.loads(data)
        if msg.get("method") == "Page.javascriptDialogOpening":
            self.dialogs.append(msg["params"])
        return data

    def close(self):
        self.ws.close()


class Student(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_browser()
        if not os.path.exists(os.path.join(WEB_LIB, "libgenv.a")):
            skip_or_fail(f"no web library in {WEB_LIB}: ./scripts/web.sh --lib builds it")
        cls.server, cls.teacher, cls.exercise, (cls.ann,) = classroom(PROGRAM, names=["Ann"])
        status, body, _ = cls.teacher.request("PUT", f"/api/exercises/{cls.exercise}",
                                              {"title": "Circles", "text": TEXT, "starting_code": "int main() {}\n"})
        assert status == 200, body
        cls.address = cls.teacher.post(f"/api/students/{cls.ann.me['key']}/new-address")[1]["address"]
        cls.ann.sign_in(cls.address)
        cls.b = Browser()
        cls.b.ws = Recording(cls.b.ws)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "b", None):
            cls.b.close()
        if getattr(cls, "server", None):
            cls.server.stop()

    def setUp(self):
        self.b.call("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": "light"}])
        self.size(1366, 768)

    def size(self, width, height):
        self.b.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                    mobile=False)

    def work(self):
        return self.teacher.get(f"/api/work/{self.exercise}?student={self.ann.me['key']}")[1]

    def open_student_page(self):
        self.b.open(self.address)
        self.b.wait_for("location.pathname === '/student' && !!document.querySelector('.cm-content') &&"
                        " document.getElementById('versions').options.length > 0", "the student's page")
        # Every request the page makes, with its time.
        self.b.js("window.fetched = []; { const f = window.fetch;"
                  " window.fetch = (...a) => { fetched.push([String(a[0]), performance.now()]); return f(...a); }; }")

    def text(self):
        return self.b.js("Array.from(document.querySelectorAll('.cm-line'), (l) => l.textContent).join('\\n')")

    def set_text(self, text):
        b = self.b
        b.js("document.querySelector('.cm-content').focus()")
        b.call("Input.dispatchKeyEvent", type="keyDown", modifiers=CTRL, key="a", code="KeyA",
               windowsVirtualKeyCode=65)
        b.call("Input.dispatchKeyEvent", type="keyUp", modifiers=CTRL, key="a", code="KeyA", windowsVirtualKeyCode=65)
        b.call("Input.insertText", text=text)

    def press(self, key, code, key_code, text="", modifiers=0):
        for kind in ("keyDown", "keyUp"):
            self.b.call("Input.dispatchKeyEvent", type=kind, key=key, code=code, windowsVirtualKeyCode=key_code,
                        modifiers=modifiers, **({"text": text} if kind == "keyDown" and text else {}))

    def status(self, words, timeout=30):
        return self.b.wait_for(f"document.getElementById('status').textContent.startsWith({words!r})",
                               f"the status {words!r}", timeout)

    def saved(self):
        self.status("Saved")
        return self.work()

    def dialog(self, click, accept):
        """Clicks a button that opens a dialog, answers it, and gives its message."""
        b = self.b
        b.ws.dialogs.clear()
        b.js(f"setTimeout(() => document.getElementById({click!r}).click(), 0)")
        deadline = time.monotonic() + 30
        while not b.ws.dialogs:  # the page is held while the dialog is open: asked of the browser
            self.assertLess(time.monotonic(), deadline, f"{click} opened no dialog")
            b.call("Target.getTargets")
            time.sleep(0.05)
        b.call("Page.handleJavaScriptDialog", accept=accept)
        return b.ws.dialogs[0]["message"]

    def test_editor_habits(self):
        b = self.b
        self.open_student_page()
        self.assertEqual(b.js("document.querySelector('.cm-content').getAttribute('aria-label')"), "main.cpp")
        self.set_text("int main() ")
        # Both braces typed give one each, the line between indented by 4.
        self.press("{", "BracketLeft", 219, "{")
        self.press("Enter", "Enter", 13, "\r")
        self.assertEqual(self.text(), "int main() {\n    ")
        self.press("}", "BracketRight", 221, "}")
        self.assertEqual(self.text(), "int main() {\n}")
        # Tab indents and stays in the editor; Shift+Tab outdents; Escape then Tab leaves.
        self.press("Home", "Home", 36)
        self.press("Tab", "Tab", 9)
        self.assertEqual(self.text(), "int main() {\n    }")
        self.assertTrue(b.js("document.activeElement.classList.contains('cm-content')"))
        self.press("Tab", "Tab", 9, modifiers=SHIFT)
        self.assertEqual(self.text(), "int main() {\n}")
        self.press("Escape", "Escape", 27)
        self.press("Tab", "Tab", 9)
        self.assertFalse(b.js("!!document.activeElement.closest('.cm-editor')"))
        self.assertEqual(self.text(), "int main() {\n}")

        # Ctrl+S saves at once (before the save a second after the typing) and the browser's dialog is held back.
        self.set_text("// saved by Ctrl+S\n")
        b.js("window.prevented = null; document.addEventListener('keydown', (e) => { if (e.key === 's')"
             " { window.pressed = performance.now(); setTimeout(() => window.prevented = e.defaultPrevented); } })")
        self.press("s", "KeyS", 83, modifiers=CTRL)
        save = b.wait_for("fetched.find((f) => f[0].endsWith('/save'))", "a save", 5)
        self.assertLess(save[1] - b.js("pressed"), 500, "the save came with the timer, not at Ctrl+S")
        self.assertTrue(b.wait_for("window.prevented !== null", "the key's end") and b.js("window.prevented"))
        self.assertEqual(self.saved()["source"], "// saved by Ctrl+S\n")

        # Ctrl+Enter runs and adds no line.
        self.set_text(BAD)
        self.press("Enter", "Enter", 13, modifiers=CTRL)
        b.wait_for("fetched.some((f) => f[0] === '/api/run')", "a Run", 5)
        self.status("Did not compile", timeout=180)
        self.assertEqual(self.text(), BAD)

        # A hand-in of what did not compile asks first; No hands in nothing.
        self.assertEqual(self.work()["source"], BAD)  # saved by the Run
        self.assertEqual(self.dialog("handin", False), "This version did not compile. Hand it in anyway?")
        self.status("Not handed in")
        self.assertIsNone(self.work()["handed_in"])
        self.dialog("handin", True)
        b.wait_for("document.getElementById('handed').textContent.startsWith('Handed in: version ')", "the hand-in")
        work = self.work()
        self.assertEqual(work["handed_in"]["version"], work["version"])
        self.assertIn(f"version {work['handed_in']['number']} at",
                      b.js("document.getElementById('handed').textContent"))
        # Text never run asks too, saying so.
        self.set_text("int main() { return 7; }\n")
        self.assertIn("never run", self.dialog("handin", False))
        self.saved()  # nothing left unsaved to hold the next page

    def test_colours_and_text_size(self):
        b = self.b
        b.open(self.address)
        b.wait_for("!!document.querySelector('.cm-content')", "the editor")
        b.js("localStorage.removeItem('genv-classroom-editor')")
        background = ("[getComputedStyle(document.querySelector('.cm-editor')).backgroundColor,"
                      " getComputedStyle(document.body).backgroundColor]")
        for scheme, choice, expected in [("dark", "auto", ["rgb(30, 30, 30)", "rgb(27, 27, 27)"]),
                                         ("light", "auto", ["rgb(255, 255, 255)", "rgb(246, 246, 243)"]),
                                         ("light", "dark", ["rgb(30, 30, 30)", "rgb(27, 27, 27)"]),
                                         ("dark", "light", ["rgb(255, 255, 255)", "rgb(246, 246, 243)"])]:
            with self.subTest(scheme=scheme, choice=choice):
                b.call("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": scheme}])
                b.js(f"(() => {{ const t = document.getElementById('theme'); t.value = {choice!r};"
                     " t.dispatchEvent(new Event('change')); })()")
                self.assertEqual(b.js(background), expected)
                # Remembered over a reload.
                b.open(b.js("location.href"))
                b.wait_for("!!document.querySelector('.cm-content')", "the editor again")
                self.assertEqual(b.js(background), expected)
                self.assertEqual(b.js("document.getElementById('theme').value"), choice)
        size = "getComputedStyle(document.querySelector('.cm-content')).fontSize"
        self.assertEqual(b.js(size), "14px")
        b.js("document.getElementById('larger').click(); document.getElementById('larger').click()")
        self.assertEqual(b.js(size), "18px")
        b.open(b.js("location.href"))
        b.wait_for("!!document.querySelector('.cm-content')", "the editor again")
        self.assertEqual(b.js(size), "18px")
        b.js("document.getElementById('smaller').click()")
        self.assertEqual(b.js(size), "16px")
        b.js("localStorage.removeItem('genv-classroom-editor')")

    def test_exercise_text_and_manual(self):
        b = self.b
        self.open_student_page()
        shown = b.js("(() => { const t = document.getElementById('text');"
                     " return [Array.from(t.querySelectorAll('p'), (p) => p.textContent),"
                     " Array.from(t.querySelectorAll('ol > li'), (l) => l.innerHTML), t.querySelectorAll('img, script').length]; })()")
        self.assertEqual(shown[0][:2], ["Draw three circles.", "Then:"])
        self.assertEqual(shown[1], ["one <strong>red</strong>", "one <em>green</em>", "one <code>blue</code>"])
        self.assertEqual(shown[2], 0)  # the teacher's HTML stays text
        self.assertIn("<script>", b.js("document.getElementById('text').textContent"))
        self.assertNotEqual(b.js("document.title"), "hacked")
        # The manual: opened in a new tab, genv's header as text with its sections as headings.
        self.assertEqual(b.js("(() => { const a = document.querySelector('a[href=\"/manual\"]');"
                              " return [a.target, a.rel]; })()"), ["_blank", "noopener"])
        status, page, _ = self.ann.get("/manual")
        self.assertEqual(status, 200)
        page = page.decode()
        self.assertIn("<h2>Window</h2>", page)
        self.assertIn("gout &lt;&lt; move_to(10, 10)", page)
        self.assertNotIn("#include <", page)

    def test_old_version_read_only_and_restored(self):
        b = self.b
        self.open_student_page()
        for n in (1, 2, 3):
            self.set_text(f"// {n}\n")
            self.saved()
        latest = self.work()
        versions = self.ann.get(f"/api/work/{self.exercise}/versions")[1]
        first = next(v for v in versions if v["number"] == latest["number"] - 2)
        # The list names each by its number.
        b.wait_for(f"Array.from(document.getElementById('versions').options).some((o) => o.value == {first['key']}"
                   f" && o.text.startsWith('version {first['number']}, '))", "the versions by number")
        b.js(f"(() => {{ const s = document.getElementById('versions'); s.value = '{first['key']}';"
             " s.dispatchEvent(new Event('change')); })()")
        b.wait_for("!document.getElementById('old').hidden", "the old version's bar")
        self.assertTrue(b.js("document.getElementById('old-words').textContent")
                        .startswith(f"Version {first['number']} of "))
        self.assertEqual(self.text(), "// 1\n")
        self.assertEqual(b.js("document.querySelector('.cm-content').contentEditable"), "false")
        time.sleep(1.5)  # a save would come a second after a change
        self.assertEqual(self.work()["version"], latest["version"])  # shown, not saved
        # Restore asks; No leaves it as it was.
        self.assertIn(f"Restore version {first['number']}?", self.dialog("restore", False))
        self.assertEqual(self.work()["version"], latest["version"])
        b.js("document.getElementById('back').click()")
        self.assertEqual(self.text(), "// 3\n")
        self.assertEqual(b.js("document.querySelector('.cm-content').contentEditable"), "true")
        b.js(f"(() => {{ const s = document.getElementById('versions'); s.value = '{first['key']}';"
             " s.dispatchEvent(new Event('change')); })()")
        b.wait_for("!document.getElementById('old').hidden", "the old version's bar")
        self.dialog("restore", True)
        work = self.saved()
        self.assertEqual((work["source"], work["number"]), ("// 1\n", latest["number"] + 1))
        self.assertTrue(b.js("document.getElementById('old').hidden"))
        self.assertEqual(b.js("document.querySelector('.cm-content').contentEditable"), "true")

    def test_sign_out_of_both_pages(self):
        b = self.b
        for (width, height), (address, page) in zip(SIZES, [(self.address, "/student"),
                                                            (self.server.teacher_address, "/teacher")]):
            with self.subTest(page=page, size=(width, height)):
                self.size(width, height)
                b.open(address)
                b.wait_for(f"location.pathname === {page!r} && (document.getElementById('who') || {{}}).textContent",
                           page)
                # In sight in the header, at the Chromebook's size.
                box = b.js("(() => { const r = document.getElementById('signout').getBoundingClientRect();"
                           " return [r.right <= innerWidth && r.bottom <= innerHeight && r.width > 0,"
                           " document.getElementById('signout').textContent]; })()")
                self.assertEqual(box, [True, "Sign out"])
                b.js("document.getElementById('signout').click()")
                b.wait_for("location.pathname === '/signed-out' && document.readyState === 'complete'",
                           "the signed-out page")
                self.assertIn("You are signed out", b.js("document.body.textContent"))
                self.assertEqual(b.js("fetch('/api/me').then((r) => r.status)"), 401)


if __name__ == "__main__":
    main()
