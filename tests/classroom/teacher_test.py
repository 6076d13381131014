"""The teacher's page in headless Chromium at a Chromebook's sizes: the chosen
exercise's class table at the top without scrolling, everything on the page
following the exercise chosen (and New exercise), the form's saved state told
truly, code editors with names, Try showing the reference's pictures, tabs by
keyboard, and Open buttons that say whose work they open."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "web")]

from server import BOX, Browser, SCRIPT, classroom, main, need_browser  # noqa: E402
from grade_test import wait_graded  # noqa: E402

PROGRAM = os.environ["CLASSROOM_SERVER"]
SIZES = [(1024, 600), (1366, 768), (1366, 681)]  # Chromebooks' screens, and one's window with its browser bars



class Teacher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_browser()
        cls.server, cls.teacher, cls.circles, (cls.ann, cls.bob) = classroom(PROGRAM, names=["Ann", "Bob"])
        t = cls.teacher
        # Lines: graded already (no reference, nothing handed in: graded at once); Squares: never graded.
        cls.lines = t.post("/api/exercises", {"title": "Lines", "script": SCRIPT})[1]["key"]
        cls.squares = t.post("/api/exercises", {"title": "Squares", "script": SCRIPT})[1]["key"]
        cls.ann.post(f"/api/work/{cls.lines}/save", {"source": "// Ann's lines\n"})
        assert t.post(f"/api/grading/{cls.lines}")[0] == 200
        wait_graded(t, cls.lines)
        cls.b = Browser()

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "b", None):
            cls.b.close()
        cls.server.stop()

    def setUp(self):
        self.size(1366, 768)
        self.open_page()

    def size(self, width, height):
        self.b.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=False)

    def open_page(self):
        b = self.b
        # The page asks before it leaves unsaved changes: the test leaves without asking.
        b.js("window.addEventListener('beforeunload', (e) => e.stopImmediatePropagation(), true); 0")
        b.open(self.server.teacher_address)
        b.wait_for("location.pathname === '/teacher' && document.querySelectorAll('#table tr').length === 2"
                   " && !!document.querySelector('#solution .cm-content')", "the teacher's page with the class table")

    def choose(self, exercise):
        self.b.js(f"(() => {{ const s = document.getElementById('exercise'); s.value = '{exercise}';"
                  " s.dispatchEvent(new Event('change')); })()")

    def text(self, id):
        return self.b.js(f"document.getElementById({id!r}).textContent")

    def type_into(self, selector, text):
        """Selects all of a field or an editor and types text over it, as a person does."""
        b = self.b
        b.js(f"document.querySelector({selector!r}).focus()")
        for kind in ("keyDown", "keyUp"):
            b.call("Input.dispatchKeyEvent", type=kind, modifiers=2, key="a", code="KeyA", windowsVirtualKeyCode=65)
        b.call("Input.insertText", text=text)

    def test_the_class_table_is_at_the_top(self):
        for width, height in SIZES:
            with self.subTest(f"{width}x{height}"):
                self.size(width, height)
                self.open_page()
                box = self.b.js("(() => { const r = document.querySelector('table.class-table').getBoundingClientRect();"
                                " return [r.top, r.bottom, window.scrollY, innerHeight]; })()")
                top, bottom, scrolled, inner = box
                self.assertEqual(scrolled, 0)
                self.assertGreaterEqual(top, 0)
                self.assertLessEqual(bottom, inner, f"the class table ends at {bottom} px of {inner}")
                # The Grade button too, without scrolling.
                self.assertLessEqual(self.b.js("document.getElementById('grade').getBoundingClientRect().bottom"), inner)

    def test_switching_exercises_switches_everything(self):
        b = self.b
        self.choose(self.lines)
        b.wait_for("document.querySelectorAll('#grade-rows tr').length === 2", "the grading of Lines")
        self.assertEqual(self.text("table-title"), "Class table: Lines")
        b.js("document.querySelector('#table button').click()")
        b.wait_for("(document.querySelector('#open .cm-content') || {}).textContent === \"// Ann's lines\"",
                   "Ann's work opened")
        self.assertEqual(b.js("document.querySelector('#open .cm-content').getAttribute('aria-label')"), "Ann's code")
        self.choose(self.squares)
        b.wait_for("document.getElementById('grade-status').textContent === 'Not graded yet'", "Squares' grading")
        self.assertEqual(self.text("table-title"), "Class table: Squares")
        self.assertEqual(self.b.js("document.getElementById('title').value"), "Squares")
        self.assertEqual(b.js("[document.getElementById('open').hidden, document.getElementById('grade-table').hidden,"
                              " document.getElementById('grade-csv').hidden, document.querySelectorAll('#grade-rows tr').length,"
                              " document.getElementById('grade').disabled]"), [True, True, True, 0, False])

    def test_new_exercise_clears_the_table_and_grading(self):
        b = self.b
        self.choose(self.lines)
        b.wait_for("document.querySelectorAll('#grade-rows tr').length === 2", "the grading of Lines")
        b.js("document.getElementById('new').click()")
        self.assertEqual(b.js("[document.querySelectorAll('#table tr').length, document.getElementById('table-title').textContent,"
                              " document.getElementById('grade').disabled, document.getElementById('grade-table').hidden,"
                              " document.getElementById('grade-status').textContent, document.getElementById('title').value,"
                              " document.getElementById('exercise-panel').hidden, document.activeElement.id]"),
                         [0, "Class table", True, True, "", "", False, "title"])
        # No answer about Lines arrives late to fill the table again.
        b.js("new Promise((r) => setTimeout(r, 500))")
        self.assertEqual(b.js("document.querySelectorAll('#table tr, #grade-rows tr').length"), 0)

    def test_the_form_tells_whether_it_is_saved(self):
        b = self.b
        self.choose(self.squares)
        b.js("document.getElementById('tab-exercise').click()")
        status = "document.getElementById('form-status').textContent"
        unload = ("(() => { const e = new Event('beforeunload', {cancelable: true}); window.dispatchEvent(e);"
                  " return e.defaultPrevented; })()")
        self.assertFalse(b.js(unload))
        self.type_into("#title", "Squares and more")
        self.assertEqual(b.js(status), "Not saved")
        self.assertTrue(b.js(unload), "leaving with unsaved changes does not ask")
        # Changing the exercise asks too; refused, the form stays as it is.
        b.js("window.confirm = () => false")
        self.choose(self.lines)
        self.assertEqual(b.js("[document.getElementById('exercise').value, document.getElementById('title').value]"),
                         [str(self.squares), "Squares and more"])
        b.js("document.getElementById('save').click()")
        b.wait_for(f"{status} === 'Saved'", "Saved")
        self.assertFalse(b.js(unload))
        self.type_into("#starting_code .cm-content", "int main() { return 5; }")
        self.assertEqual(b.js(status), "Not saved")
        b.js("document.getElementById('save').click()")
        b.wait_for(f"{status} === 'Saved'", "Saved")
        made = {e["key"]: e for e in self.teacher.get("/api/exercises")[1]}[self.squares]
        self.assertEqual((made["title"], made["starting_code"]), ("Squares and more", "int main() { return 5; }"))
        self.teacher.request("PUT", f"/api/exercises/{self.squares}", {"title": "Squares", "script": SCRIPT})

    def test_controls_have_names(self):
        """The editors are code editors named by their labels; every Open says whose; every button has a name."""
        b = self.b
        b.js("document.getElementById('tab-exercise').click()")
        nodes = b.call("Accessibility.getFullAXTree")["nodes"]
        named = {}
        for n in nodes:
            role, name = n.get("role", {}).get("value"), n.get("name", {}).get("value", "")
            named.setdefault(role, []).append(name)
        for editor in ["Starting code", "Reference solution"]:
            with self.subTest(editor):
                self.assertIn(editor, named.get("textbox", []))
                self.assertTrue(b.js(f"!!document.querySelector('#{'starting_code' if editor == 'Starting code' else 'solution'}"
                                     " .cm-editor .cm-content[contenteditable=true]')"))
        self.assertEqual(b.js("Array.from(document.querySelectorAll('#table button'), (x) => x.getAttribute('aria-label'))"),
                         ["Open Ann's work", "Open Bob's work"])
        self.assertNotIn("", named.get("button", []))
        self.assertNotIn("", named.get("tab", []))
        self.assertEqual(b.js("fetch(document.querySelector('#script-help a').href).then((r) => r.text())"
                              ".then((t) => t.includes('| `wait MS` |'))"), True)

    def test_tabs_by_keyboard(self):
        b = self.b
        selected = "Array.from(document.querySelectorAll('[role=tab]'), (t) => t.getAttribute('aria-selected'))"
        b.js("document.getElementById('tab-lesson').focus()")
        for key, expected, panel in [("ArrowRight", ["false", "true", "false"], "exercise-panel"),
                                     ("ArrowRight", ["false", "false", "true"], "class-list"),
                                     ("ArrowRight", ["true", "false", "false"], "lesson"),
                                     ("ArrowLeft", ["false", "false", "true"], "class-list")]:
            b.call("Input.dispatchKeyEvent", type="keyDown", key=key, code=key,
                   windowsVirtualKeyCode=39 if key == "ArrowRight" else 37)
            b.call("Input.dispatchKeyEvent", type="keyUp", key=key, code=key)
            self.assertEqual(b.js(selected), expected)
            self.assertFalse(b.js(f"document.getElementById('{panel}').hidden"))
            self.assertEqual(b.js("document.activeElement.getAttribute('aria-controls')"), panel)

    def test_try_shows_the_reference_pictures(self):
        b = self.b
        self.choose(self.squares)
        b.js("document.getElementById('tab-exercise').click()")
        self.type_into("#solution .cm-content", BOX % 10)
        b.js("document.getElementById('try').click()")
        size = b.wait_for("(() => { const i = document.querySelector('#try-pictures img');"
                          " return i && i.complete && i.naturalWidth ? [i.naturalWidth, i.naturalHeight, i.alt] : null; })()",
                          "the Try's picture", 120)
        self.assertEqual(size, [120, 80, "picture.bmp"])
        self.assertTrue(self.text("try-status").startswith("The reference solution: exit status 0"), self.text("try-status"))
        # Tried, not saved: the form says so.
        self.assertEqual(self.text("form-status"), "Not saved")


if __name__ == "__main__":
    main()
