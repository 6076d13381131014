"""The program's frame on the student's page, in headless Chromium at a Chromebook's
sizes: a 400 x 400 and a 500 x 500 program fit their pane without scrolling (at a
whole scale where one fits), a click lands on the pixel shown under it (at device
pixel ratios 1 and 2), keys reach the program right after Run and a keyboard user
can leave it, and the page tells how the program ended and runs it again without
compiling, hearing only its own frame's messages, as text."""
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

# One program for every case: it prints the pixel of each click and its size; b makes it
# 500 x 500 and s 400 x 400 again; k says so; t crashes; q ends it with exit status 7.
# Escape it leaves alone, as a game that reads no Escape would.
SOURCE = """#include <genv/graphics.hpp>
#include <iostream>
using namespace genv;
void paint(int size) {
    gout.open(size, size);
    for (int y = 0; y < size; y += 2) gout << color(0, 60 + y % 100, 90) << move_to(0, y) << box(size, 1);
    gout << refresh;
    std::cout << "size " << size << std::endl;
}
int main() {
    paint(400);
    event ev;
    while (gin >> ev) {
        if (ev.type == ev_mouse && ev.button == btn_left) std::cout << "at " << ev.pos_x << " " << ev.pos_y << std::endl;
        if (ev.type == ev_key && ev.keycode == 'b') paint(500);
        if (ev.type == ev_key && ev.keycode == 's') paint(400);
        if (ev.type == ev_key && ev.keycode == 'k') std::cout << "key k" << std::endl;
        if (ev.type == ev_key && ev.keycode == 't') __builtin_trap();
        if (ev.type == ev_key && ev.keycode == 'q') return 7;
    }
}
"""
# The window sizes of a class's Chromebooks (1366 x 681: a window with its browser's bars).
SIZES = [(1024, 600), (1366, 681), (1366, 768)]
# Where a whole scale cannot fit: the 500 x 500 program at 1024 x 600 (the rest is the editor's).
FRACTIONAL = {(1024, 600, 500)}
# The pixels clicked: the corners (the right and bottom edges included) and two inside.
CLICKS = [(0, 0), (1, 0), (0, 1), (7, 3), (-1, -1), (-1, 0), (0, -1), (-2, -2), (123, 201)]



class Page:
    """The student's page in a browser of its own, and its program's frame."""

    def __init__(self, address, scale):
        self.scale = scale
        self.b = Browser(args=[f"--force-device-scale-factor={scale}"])
        # A headless window never has the system's focus, so no element of it would match :focus.
        self.b.call("Emulation.setFocusEmulationEnabled", enabled=True)
        self.session = None
        self.gone = set()  # the frames of the runs before
        self.b.open(address)
        self.b.wait_for("location.pathname === '/student' && !!document.querySelector('.cm-content')",
                        "the student's page")

    def size(self, width, height):
        # The device's scale stays the browser's: Chromium gives an emulated one to the top page alone.
        self.b.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=0,
                    mobile=False)

    def frame(self, expression, timeout=0):
        """The value of an expression in the program's frame (a target of its own, another origin);
        with a timeout, once it is true."""
        b = self.b
        deadline = time.monotonic() + timeout
        while True:
            if self.session is None:
                src = b.js("document.getElementById('program').src")
                frames = [t for t in b.call("Target.getTargets")["targetInfos"]
                          if t["type"] == "iframe" and t["url"] == src and t["targetId"] not in self.gone]
                if frames:
                    self.session = b.call("Target.attachToTarget", targetId=frames[0]["targetId"],
                                          flatten=True)["sessionId"]
            value = None
            if self.session:
                b.next_id += 1
                b.ws.send(json.dumps({"id": b.next_id, "sessionId": self.session, "method": "Runtime.evaluate",
                                      "params": {"expression": expression, "returnByValue": True}}))
                while True:
                    msg = json.loads(b.ws.recv())
                    if msg.get("id") == b.next_id:
                        break
                if "error" in msg:  # the frame went (a new run)
                    self.session = None
                else:
                    value = msg["result"]["result"].get("value")
            if value or time.monotonic() >= deadline:
                return value
            time.sleep(0.05)

    def new_frame(self):
        """Forgets the frame, before the page makes a new one."""
        self.session = None
        self.gone |= {t["targetId"] for t in self.b.call("Target.getTargets")["targetInfos"] if t["type"] == "iframe"}

    def output(self):
        return self.frame("document.getElementById('output').textContent")

    def wait_output(self, line, timeout=30):
        """Waits for the program to print a line (its output so far ends with it)."""
        found = self.frame(f"document.getElementById('output').textContent.endsWith({line + chr(10)!r})", timeout)
        assert found, f"the program did not print {line!r}: {self.output()!r}"

    def key(self, key, modifiers=0):
        for kind in ("keyDown", "keyUp"):
            self.b.call("Input.dispatchKeyEvent", type=kind, key=key, code=key_code(key), modifiers=modifiers,
                        text=key if kind == "keyDown" and len(key) == 1 else "",
                        windowsVirtualKeyCode={"Escape": 27, "Tab": 9}.get(key) or ord(key.upper()))

    def status(self, words, timeout=30):
        return self.b.wait_for(f"document.getElementById('status').textContent === {words!r}",
                               f"the status {words!r}", timeout)

    def close(self):
        self.b.close()


def key_code(key):
    return key if len(key) > 1 else "Key" + key.upper()


class Frame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_browser()
        if not os.path.exists(os.path.join(WEB_LIB, "libgenv.a")):
            skip_or_fail(f"no web library in {WEB_LIB}: ./scripts/web.sh --lib builds it")
        cls.server, teacher, exercise, (ann,) = classroom(PROGRAM, names=["Ann"])
        cls.pages = []
        try:
            address = teacher.post(f"/api/students/{ann.me['key']}/new-address")[1]["address"]
            cls.pages.append(Page(address, 1))
            # The program typed into the editor, saved, and then opened at a device pixel ratio of 2 too.
            b = cls.pages[0].b
            b.js("document.querySelector('.cm-content').focus()")
            for kind in ("keyDown", "keyUp"):
                b.call("Input.dispatchKeyEvent", type=kind, modifiers=2, key="a", code="KeyA",
                       windowsVirtualKeyCode=65)
            b.call("Input.insertText", text=SOURCE)
            b.wait_for("document.getElementById('status').textContent.startsWith('Saved')", "the program saved")
            cls.pages.append(Page(address, 2))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for p in cls.pages:
            p.close()
        cls.server.stop()

    def run_program(self, page):
        """Run on the page (its source compiled already after the first), and the program started."""
        page.new_frame()
        page.b.js("document.getElementById('run').click()")
        page.status("Running", timeout=180)
        page.wait_output("size 400")

    def click(self, page, x, y):
        """A press and release at the middle of the canvas's pixel (x, y) as the page shows it now."""
        frame = page.b.js("(() => { const f = document.getElementById('program'), r = f.getBoundingClientRect();"
                          " return [r.left + f.clientLeft, r.top + f.clientTop]; })()")
        left, top, width, height, w, h = page.frame(
            "(() => { const c = document.getElementById('canvas'), r = c.getBoundingClientRect();"
            " return [r.left, r.top, r.width, r.height, c.width, c.height]; })()")
        at = (frame[0] + left + (x + 0.5) * width / w, frame[1] + top + (y + 0.5) * height / h)
        for kind in ("mousePressed", "mouseReleased"):
            page.b.call("Input.dispatchMouseEvent", type=kind, x=at[0], y=at[1], button="left", buttons=1,
                        clickCount=1)

    def check_fit(self, page, width, height, side):
        """The page and the frame do not scroll, the canvas and Close are in view in the
        frame, and the canvas is shown at a whole number of device pixels a pixel where one fits."""
        where = f"{width} x {height}, program {side} x {side}"
        shown = page.b.js("""(() => {
          const f = document.getElementById('program').getBoundingClientRect(), d = document.documentElement;
          return [d.scrollWidth <= innerWidth && d.scrollHeight <= innerHeight,
                  f.left >= 0 && f.top >= 0 && f.right <= innerWidth && f.bottom <= innerHeight];
        })()""")
        self.assertEqual(shown, [True, True], f"the page scrolls, or the frame is out of view, at {where}")
        inside = page.frame("""(() => {
          const d = document.documentElement, c = document.getElementById('canvas');
          const r = c.getBoundingClientRect(), close = document.getElementById('close').getBoundingClientRect();
          const stage = document.getElementById('stage').getBoundingClientRect();
          const within = (r) => r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
          return [d.scrollWidth <= d.clientWidth && d.scrollHeight <= d.clientHeight, within(r), within(close),
                  r.width * devicePixelRatio / c.width, r.height * devicePixelRatio / c.height,
                  Math.min(stage.width * devicePixelRatio / c.width, stage.height * devicePixelRatio / c.height),
                  c.width, devicePixelRatio];
        })()""")
        scrolls, canvas_in, close_in, kx, ky, room, canvas_width, ratio = inside
        self.assertEqual((canvas_width, ratio), (side, page.scale))
        self.assertEqual([scrolls, canvas_in, close_in], [True, True, True],
                         f"the frame scrolls, or its canvas or Close is out of its view, at {where}")
        self.assertAlmostEqual(kx, ky, delta=1 / side, msg=f"the canvas's shape changed at {where}")
        if (width, height, side) in FRACTIONAL:
            self.assertLess(kx, ratio)  # not a whole scale that shrinks it below the page's own pixels
            self.assertGreater(kx, room - 1 / side, f"the canvas is smaller than its room at {where}")
        else:
            # As large as a whole scale can be.
            self.assertEqual((kx, ky), (int(room), int(room)), f"not the largest whole scale at {where}")

    def test_fits_and_clicks_reach_the_pixel_shown(self):
        """At each size, and device pixel ratios 1 and 2, both programs fit, and clicks on the
        pixels at the edges and inside reach the program as those pixels."""
        for page in self.pages:
            scale = page.scale
            self.run_program(page)
            for side, key in ((400, "s"), (500, "b")):
                page.key(key)
                page.wait_output(f"size {side}")
                for width, height in SIZES:
                    with self.subTest(scale=scale, side=side, width=width, height=height):
                        page.size(width, height)
                        time.sleep(0.3)  # the frame's own layout after the resize
                        self.check_fit(page, width, height, side)
                        for x, y in CLICKS:
                            x, y = x % side, y % side
                            before = page.output()
                            self.click(page, x, y)
                            if (width, height, side) not in FRACTIONAL:
                                page.wait_output(f"at {x} {y}")
                            else:
                                # Shrunk, the pixel under the pointer's whole page pixel: at most one off.
                                page.frame(f"document.getElementById('output').textContent.length > {len(before)}", 10)
                                got = [int(v) for v in page.output()[len(before):].split()[1:3]]
                                self.assertLessEqual(max(abs(got[0] - x), abs(got[1] - y)), 1, (x, y, got))

    def test_keys_reach_the_program_at_once_and_a_keyboard_user_leaves(self):
        page = self.pages[0]
        page.size(1366, 768)
        self.run_program(page)
        # The frame has the focus, and shows it.
        self.assertEqual(page.b.js("""(() => { const f = document.getElementById('program'), s = getComputedStyle(f);
          return [document.activeElement === f, s.outlineStyle, parseFloat(s.outlineWidth) >= 2]; })()"""),
                         [True, "solid", True])
        page.key("k")
        page.wait_output("key k")
        # Escape then Tab: the browser moves the focus, the program gets no Tab.
        page.key("Escape")
        page.key("Tab")
        self.assertEqual(page.frame("document.activeElement.id"), "close")
        # Back past the program to the page's own controls (the frame is the page's last stop,
        # past which Tab goes to the browser's own bars).
        page.key("Tab", modifiers=8)
        page.key("Tab", modifiers=8)
        self.assertFalse(page.b.js("document.activeElement === document.getElementById('program')"),
                         "the focus did not leave the program's frame")
        self.assertEqual(page.output(), "size 400\nkey k\n")

    def test_how_it_ended_and_run_again(self):
        page = self.pages[0]
        page.size(1024, 600)
        self.run_program(page)
        # Only the frame's messages of the right shape, from the frame now shown, as text.
        page.b.js("window.postMessage({genv: 'ended', how: 'closed'}, '*')")
        page.frame("parent.postMessage({genv: 'ended', how: 'exit', status: '7<b>'}, '*'),"
                   " parent.postMessage({genv: 'ended', how: 'crash', text: 42}, '*'),"
                   " parent.postMessage('ended', '*'), parent.postMessage(null, '*'), true")
        page.key("k")
        page.wait_output("key k")
        self.assertEqual(page.b.js("document.getElementById('status').textContent"), "Running")
        page.frame("parent.postMessage({genv: 'ended', how: 'crash', text: '<b>bold</b>'.repeat(100)}, '*'), true")
        page.b.wait_for("document.getElementById('status').textContent.startsWith('crashed: <b>bold</b>')",
                        "the frame's words, as text")
        self.assertEqual(page.b.js("[document.getElementById('status').textContent.length,"
                                   " document.querySelectorAll('#status *').length]"), [len("crashed: ") + 200, 0])
        page.b.js("document.getElementById('program').focus()")  # from Run again, where the end put it

        ended = [("q", "ended: exit status 7", None), ("t", "crashed: unreachable", None),
                 (None, "closed", "document.getElementById('close').click(), true")]
        for key, words, action in ended:
            with self.subTest(words=words):
                page.b.js("performance.clearResourceTimings()")
                if key:
                    page.key(key)
                else:
                    page.frame(action)
                page.status(words)
                self.assertTrue(page.b.js("!document.getElementById('again').hidden"))
                # Run again: the same page, compiled once, started anew, with the keys.
                page.new_frame()
                page.b.js("document.getElementById('again').click()")
                page.status("Running")
                page.wait_output("size 400")
                self.assertEqual(page.b.js("performance.getEntriesByType('resource')"
                                           ".filter((e) => e.name.includes('/api/run')).length"), 0)
                self.assertTrue(page.b.js("document.activeElement === document.getElementById('program')"))


if __name__ == "__main__":
    main()
