"""Compiler messages on the classroom's pages, in headless Chromium: genv's misuse on
line 13 is told on top of the messages panel in plain words at that line, which the
editor marks, with every message folded below it, openable by keyboard and free of
the server's paths; the same on the teacher's view of the student's run, at the
Chromebooks' screen sizes."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "web")]

from server import Browser, GENV_MISUSE, classroom, main, need_browser, need_web_library  # noqa: E402

PROGRAM = os.environ["CLASSROOM_SERVER"]

FIRST = ('Line 13: genv: only drawing commands can be streamed to a canvas: move_to, move, color, box, line, '
         'circle, dot, text(...), refresh; write text as gout << text("...")')
SIZES = [(1024, 600), (1366, 768)]

# The panel as a reader finds it: its line on top, whether that is whole within the panel and on
# the screen, the fold's summary, whether it is open, and the messages inside it.
PANEL = """(() => {
  const panel = document.querySelector(%r), first = panel.querySelector('.first-error');
  const all = panel.querySelector('details'), r = first.getBoundingClientRect(), p = panel.getBoundingClientRect();
  return {first: first.textContent, role: first.getAttribute('role'),
          whole: r.height > 0 && r.top >= p.top && r.bottom <= p.bottom && panel.scrollHeight <= panel.clientHeight + 1,
          on_screen: r.top >= 0 && r.bottom <= innerHeight,
          summary: all.querySelector('summary').textContent, open: all.open,
          messages: all.querySelector('pre').textContent,
          marked: Array.from(document.querySelectorAll(%r), (l) => l.textContent)};
})()"""


class Messages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_browser()
        need_web_library()
        cls.server, cls.teacher, cls.exercise, (cls.ann,) = classroom(PROGRAM, names=["Ann"])
        status, body, _ = cls.ann.post(f"/api/work/{cls.exercise}/save", {"source": GENV_MISUSE})
        assert status == 200, body
        cls.b = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.b.close()
        cls.server.stop()

    def size(self, width, height):
        self.b.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=False)

    def check_panel(self, panel, marked):
        b = self.b
        for width, height in SIZES:
            with self.subTest(panel=panel, size=(width, height)):
                self.size(width, height)
                seen = b.js(PANEL % (panel, marked))
                self.assertEqual((seen["first"], seen["role"]), (FIRST, "status"))
                self.assertTrue(seen["whole"], "the first error is cut or scrolled within its panel")
                self.assertEqual((seen["summary"], seen["open"]), ("All messages (2)", False))
                self.assertIn("main.cpp:13:10: note:", seen["messages"])
                for server in ("/usr/", "/tmp", "-cc1", "em++: error: '", self.server.data):
                    self.assertNotIn(server, seen["messages"])
                self.assertEqual(seen["marked"], ['    gout << "y is " << y;'])
        return seen

    def test_the_students_page(self):
        b = self.b
        self.size(*SIZES[0])
        b.open(self.ann_address())
        b.wait_for("(document.querySelector('.cm-content') || {}).textContent === %r" % GENV_MISUSE.replace("\n", ""),
                   "the student's page with the program")
        b.js("document.getElementById('run').click()")
        b.wait_for("document.querySelector('#messages .first-error').textContent !== ''", "the messages", 120)
        self.check_panel("#messages", ".cm-error-line")
        # On the first screen at the smaller size, with the page unscrolled, the first error is in sight.
        self.size(*SIZES[0])
        b.js("scrollTo(0, 0)")
        self.assertTrue(b.js(PANEL % ("#messages", ".cm-error-line"))["on_screen"], "the first error is below the screen")
        # The fold opens by keyboard, its focus shown.
        b.js("document.querySelector('#messages summary').focus()")
        b.key("Enter", "Enter", "\r", 13)
        self.assertTrue(b.js("document.querySelector('#messages details').open"))
        self.assertNotEqual(b.js("getComputedStyle(document.querySelector('#messages summary')).outlineStyle"), "none")

    def test_the_teachers_view_of_a_run(self):
        b = self.b
        self.size(*SIZES[1])
        b.open(self.server.teacher_address)
        b.wait_for("document.querySelectorAll('#table button').length === 1", "the teacher's class table")
        b.js("document.querySelector('#table button').click()")
        b.wait_for("(document.querySelector('#open .cm-content') || {}).textContent === %r" % GENV_MISUSE.replace("\n", ""),
                   "Ann's program opened")
        b.js("document.getElementById('run').click()")
        b.wait_for("document.querySelector('#open #messages .first-error').textContent !== ''", "the messages", 120)
        self.check_panel("#open #messages", "#open .cm-error-line")

    def ann_address(self):
        status, sheet, _ = self.teacher.post(f"/api/students/{self.ann.me['key']}/new-address")
        self.assertEqual(status, 200, sheet)
        return sheet["address"]


if __name__ == "__main__":
    main()
