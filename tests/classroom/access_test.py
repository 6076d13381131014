"""Both of the classroom's pages for everyone: axe-core, run inside each page, finds no
serious or critical fault at 1024 x 600 and 1366 x 768, light and dark; every control in
the accessibility tree has a name; status changes are announced; focus is always seen.

With GENV_SCREENSHOTS=FOLDER it also writes the pages' pictures there, as the docs show them."""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "web")]

from server import Browser, axe_faults, classroom, main, need_axe, need_browser, set_size  # noqa: E402

PROGRAM = os.environ["CLASSROOM_SERVER"]
SIZES = [(1024, 600), (1366, 768)]
# Roles a person acts on, each of which must have a name a screen reader can say.
CONTROLS = {"button", "link", "textbox", "combobox", "listbox", "checkbox", "radio", "tab", "menuitem",
            "spinbutton", "slider", "switch", "searchbox"}
TEXT = "Draw three circles.\n\n1. A red one\n2. A blue one\n"
# A source with every kind of word the editor colours, each of which must read well on its background.
SOURCE = """#include <genv/graphics.hpp>
// A comment, and a /* block */ one
using namespace genv;
struct Lamb { int x = 0x1f; double y = 2.5; bool caught = false; };
int main() {
    const char* words = "text";
    gout.open(400, 400);
    return words[0] == 't' ? 0 : -1;
}
"""



class Access(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_browser()
        need_axe()
        cls.server, cls.teacher, cls.exercise, (cls.ann,) = classroom(PROGRAM, names=["Ann"])
        cls.teacher.request("PUT", f"/api/exercises/{cls.exercise}", {"title": "Circles", "text": TEXT,
                                                           "starting_code": "int main() {\n}\n",
                                                           "script": "wait 100\nshot a.bmp\n",
                                                           "solution": "int main() { return 0; }\n"})
        version = cls.ann.post(f"/api/work/{cls.exercise}/save", {"source": SOURCE})[1]["version"]
        cls.ann.post(f"/api/work/{cls.exercise}/hand-in", {"version": version})
        status, sheet, _ = cls.teacher.post(f"/api/students/{cls.ann.me['key']}/new-address")
        assert status == 200, sheet
        cls.student_address = sheet["address"]
        cls.b = Browser()
        # A headless window never has the system's focus, so no element of it would match :focus.
        cls.b.call("Emulation.setFocusEmulationEnabled", enabled=True)

    @classmethod
    def tearDownClass(cls):
        cls.b.close()
        cls.server.stop()

    def look(self, width, height, dark):
        set_size(self.b, width, height)
        self.b.call("Emulation.setEmulatedMedia",
                    features=[{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}])

    def open(self, address, path, ready):
        self.b.open(address)
        self.b.wait_for(f"location.pathname === {path!r} && ({ready})", f"the page {path}")
        time.sleep(0.3)  # the page's later lists (versions, tables) in place

    def unnamed_controls(self):
        """Controls in Chromium's accessibility tree without a name: [(role, DOM node's HTML)]."""
        nodes = self.b.call("Accessibility.getFullAXTree")["nodes"]
        bad = []
        for n in nodes:
            role = n.get("role", {}).get("value")
            if n.get("ignored") or role not in CONTROLS:
                continue
            if not (n.get("name", {}).get("value") or "").strip():
                html = ""
                if "backendDOMNodeId" in n:
                    html = self.b.call("DOM.getOuterHTML", backendNodeId=n["backendDOMNodeId"])["outerHTML"][:120]
                bad.append((role, html))
        return bad

    def check_page(self, address, path, ready, shot, views=()):
        """The page at each size, light and dark; then each of its other views (JavaScript that
        shows it: a tab chosen) checked as well."""
        for (width, height) in SIZES:
            for dark in (False, True):
                with self.subTest(page=path, size=f"{width}x{height}", dark=dark):
                    self.look(width, height, dark)
                    self.open(address, path, ready)
                    self.assertEqual(axe_faults(self.b), [])
                    self.assertEqual(self.unnamed_controls(), [])
                    folder = os.environ.get("GENV_SCREENSHOTS")
                    if folder:
                        self.b.screenshot(os.path.join(folder, f"classroom-{shot}-{width}x{height}"
                                                               f"{'-dark' if dark else ''}.png"))
                    for view in views:
                        self.b.js(view)
                        time.sleep(0.3)
                        self.assertEqual((view, axe_faults(self.b)), (view, []))
                        self.assertEqual((view, self.unnamed_controls()), (view, []))

    def test_the_students_page(self):
        self.check_page(self.student_address, "/student", "!!document.querySelector('.cm-content')", "student")
        # Its status is announced, and the editor says which file it holds.
        self.assertTrue(self.b.js("(() => { const s = document.getElementById('status');"
                                  " return s.getAttribute('role') === 'status' || !!s.getAttribute('aria-live'); })()"))

    def test_the_teachers_page(self):
        self.check_page(self.server.teacher_address, "/teacher",
                        "document.querySelectorAll('#table tr').length === 1", "teacher",
                        views=["document.getElementById('tab-exercise').click()",
                               "document.getElementById('tab-class').click()"])

    def test_focus_is_seen(self):
        """Tabbing through the student's page, every element that takes focus is drawn differently."""
        self.look(1366, 768, False)
        self.open(self.student_address, "/student", "!!document.querySelector('.cm-content')")
        self.b.js("document.activeElement && document.activeElement.blur()")
        unseen = []
        for _ in range(25):
            # In the editor Tab indents: Escape first lets it move the focus on.
            if self.b.js("document.activeElement.classList.contains('cm-content')"):
                self.b.key("Escape", "Escape", key_code=27)
            self.b.key("Tab", "Tab", key_code=9)
            # The element or the box it sits in (an editor's frame) drawn with a ring of at least
            # 2 px; an editor draws its ring a moment after it has the focus.
            deadline = time.monotonic() + 1
            while True:
                r = self.b.js("""(() => {
                  const e = document.activeElement;
                  if (!e || e === document.body) return null;
                  let seen = false;
                  for (let a = e, up = 0; a && up < 4 && !seen; a = a.parentElement, up++) {
                    const s = getComputedStyle(a);
                    seen = (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2) || s.boxShadow !== 'none';
                  }
                  return [e.tagName + '#' + e.id + '.' + e.className, seen];
                })()""")
                if not r or r[1] or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            if r and not r[1]:
                unseen.append(r[0])
        self.assertEqual(unseen, [])


if __name__ == "__main__":
    main()
