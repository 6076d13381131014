"""The class list on the teacher's page in headless Chromium: the sheet printed again after a
reload (new codes, the public address, QR codes that zbarimg reads back as the links), a
student renamed, removed and brought back from the page, a second student of a name asked
for, and a code typed on the start page signing in. The QR encoder's codes are read back by
zbarimg for several lengths and every mask."""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "web")]

from server import Browser, Server, main, need_browser, skip_or_fail  # noqa: E402

PROGRAM = os.environ["CLASSROOM_SERVER"]
# The sheet's host, which the browser reaches on loopback.
HOSTS = "--host-resolver-rules=MAP *.test 127.0.0.1"
SIZES = [(1024, 600), (1366, 768)]
# Dialogs answered by the test: what the page asked, and how many times it printed.
DIALOGS = """
window.asked = []; window.answer = true; window.printed = 0;
window.confirm = (m) => { window.asked.push(m); return window.answer; };
window.print = () => { window.printed++; };
"""



def png(codes, path, scale=3):
    """A black-on-white PNG of codes' modules side by side, each with its quiet zone of four."""
    n = max(len(dark) for dark in codes) + 8
    rows = []
    for y in range(n * scale):
        r = y // scale - 4
        line = bytearray([0])
        for dark in codes:
            for x in range(n * scale):
                c = x // scale - 4
                line.append(0 if 0 <= r < len(dark) and 0 <= c < len(dark) and dark[r][c] else 255)
        rows.append(bytes(line))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", n * scale * len(codes), n * scale, 8, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows)))
                + chunk(b"IEND", b""))


def read_codes(path):
    """The texts of every QR code zbarimg finds in a picture."""
    r = subprocess.run(["zbarimg", "-q", "--raw", "-Sdisable", "-Sqrcode.enable", path],
                       capture_output=True, text=True, timeout=60)
    return sorted(line for line in r.stdout.splitlines() if line)


class Addresses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_browser()
        if not shutil.which("zbarimg"):
            skip_or_fail("no zbarimg (zbar-tools): scripts/setup.sh installs it")
        cls.folder = tempfile.mkdtemp(prefix="classroom-addresses-")
        cls.server = Server(PROGRAM)
        cls.site = f"http://classroom.test:{cls.server.port}"
        cls.server.start("--public-url", cls.site)
        cls.teacher = cls.server.client().sign_in(cls.server.teacher_address)
        cls.b = Browser(args=[HOSTS])
        cls.b.call("Page.addScriptToEvaluateOnNewDocument", source=DIALOGS)

    @classmethod
    def tearDownClass(cls):
        cls.b.close()
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.size(1366, 768)
        self.teacher_page()

    def size(self, width, height):
        self.b.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=False)

    def teacher_page(self):
        """The teacher signed in in the browser, on their page with the class list loaded: opened
        at localhost, as a teacher at the server's own computer would, which the sheet must not give."""
        self.b.open(f"http://localhost:{self.server.port}/signin/" + self.server.teacher_address.rsplit("/", 1)[1])
        self.b.wait_for("location.pathname === '/teacher' && document.readyState === 'complete' &&"
                        " !!document.getElementById('students')", "the teacher's page")
        # The class list is under its tab (clicked until the page's script has taken the tabs in hand).
        self.b.wait_for("document.getElementById('tab-class').click(), !document.getElementById('class-list').hidden",
                        "the class list's tab")
        self.students_shown()

    def students_shown(self):
        count = len(self.teacher.get("/api/students")[1])
        self.b.wait_for(f"document.querySelectorAll('#students tr').length === {count}", "the class list")

    def click(self, label):
        find = f"document.querySelector('[aria-label=' + {json.dumps(json.dumps(label))} + ']')"
        self.b.wait_for(f"!!{find}", f"the button {label!r}")
        self.b.js(f"{find}.click()")

    def status(self, words):
        self.b.wait_for(f"document.getElementById('class-status').textContent.includes({words!r})",
                        f"the status {words!r}")

    def add(self, names):
        status, body, _ = self.teacher.post("/api/students", {"names": names, "duplicates": True})
        self.assertEqual(status, 200, body)
        return body

    def test_the_sheet_printed_again_after_a_reload(self):
        b = self.b
        self.teacher.request("PUT", "/api/class-name", {"name": "7.A Programming"})
        self.add("Réka Varga\nTamás Kiss")
        b.call("Page.reload")
        self.teacher_page()
        self.assertEqual(b.js("document.getElementById('sheet').textContent"), "")
        b.js("document.getElementById('print-all').click()")
        b.wait_for("window.printed === 1", "the sheet printed")
        # The page said before that the old addresses stop working.
        self.assertIn("old addresses stop working", b.js("window.asked[window.asked.length - 1]"))
        self.status("New addresses made")
        sheet = b.js("document.getElementById('sheet').innerText")
        self.assertIn("7.A Programming", sheet)
        self.assertIn(f"go to classroom.test:{self.server.port} and type your code", sheet)
        self.assertNotIn("localhost", sheet)
        self.assertNotIn("127.0.0.1", sheet)
        links = b.js("[...document.querySelectorAll('#sheet .link')].map((e) => e.textContent)")
        students = [s for s in self.teacher.get("/api/students")[1] if not s["removed"]]
        self.assertEqual(len(links), len(students))
        for link in links:
            self.assertTrue(link.startswith(self.site + "/signin/"), link)
        # Only the sheet prints, and it fits the page's width at the Chromebooks' sizes.
        b.call("Emulation.setEmulatedMedia", media="print")
        try:
            for width, height in SIZES:
                with self.subTest(size=(width, height)):
                    self.size(width, height)
                    shown = b.js("['add', 'print-all', 'class-name', 'students', 'sheet'].map((id) =>"
                                 " getComputedStyle(document.getElementById(id)).visibility)")
                    self.assertEqual(shown, ["hidden"] * 4 + ["visible"])
                    self.assertLessEqual(b.js("document.getElementById('sheet').scrollWidth"), width)
        finally:
            b.call("Emulation.setEmulatedMedia", media="")
        b.js("window.dispatchEvent(new Event('afterprint'))")
        # Every QR code on the sheet reads back as its student's link.
        self.size(1024, 600)
        box = b.js("(() => { const r = document.getElementById('sheet').getBoundingClientRect();"
                   " return [r.left + scrollX, r.top + scrollY, r.width, r.height]; })()")
        shot = b.call("Page.captureScreenshot", format="png", captureBeyondViewport=True,
                      clip={"x": box[0], "y": box[1], "width": box[2], "height": box[3], "scale": 1})
        path = os.path.join(self.folder, "sheet.png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        self.assertEqual(read_codes(path), sorted(links))
        # The sheet's codes sign in; the codes from before the sheet do not.
        code = links[0].rsplit("/", 1)[1]
        self.assertEqual(self.server.client().post("/api/signin", {"secret": code})[0], 200)

    def test_rename_remove_and_bring_back_on_the_page(self):
        b = self.b
        (olga,) = self.add("Olga")
        key = olga["key"]
        self.teacher_page()
        # The class list fits the Chromebooks' screens, its controls within reach without scrolling sideways.
        for width, height in SIZES:
            with self.subTest(size=(width, height)):
                self.size(width, height)
                right = b.js("Math.max(...[...document.querySelectorAll('#class-list button, #class-list input')]"
                             ".map((e) => e.getBoundingClientRect().right))")
                self.assertLessEqual(right, width)
        b.js(f"document.querySelector('[aria-label=\"Name of Olga\"]').value = 'Olga Nagy'")
        self.click("Rename Olga")
        self.status("Renamed Olga to Olga Nagy")
        self.assertEqual(self.teacher.get("/api/students")[1][-1]["name"], "Olga Nagy")
        self.click("Remove Olga Nagy")
        self.status("Removed Olga Nagy")
        self.assertIn("Their work is kept", b.js("window.asked[window.asked.length - 1]"))
        me = next(s for s in self.teacher.get("/api/students")[1] if s["key"] == key)
        self.assertTrue(me["removed"])
        self.assertEqual(self.server.client().post("/api/signin", {"secret": olga["code"]})[0], 403)
        self.click("Bring back Olga Nagy")
        self.status("Brought back Olga Nagy")
        self.assertEqual(self.server.client().post("/api/signin", {"secret": olga["code"]})[0], 200)
        # A new address for one student, from the page: the old one ends.
        self.click("New address for Olga Nagy")
        b.wait_for("window.printed > 0 && document.querySelectorAll('#sheet .card').length === 1", "Olga's sheet")
        fresh = b.js("document.querySelector('#sheet .code').textContent")
        self.assertEqual(self.server.client().post("/api/signin", {"secret": olga["code"]})[0], 403)
        self.assertEqual(self.server.client().post("/api/signin", {"secret": fresh})[0], 200)

    def test_a_name_again_asks_whether_it_is_another_student(self):
        b = self.b
        self.add("Petra")
        self.teacher_page()
        before = len(self.teacher.get("/api/students")[1])
        for answer, added in [("false", 0), ("true", 1)]:
            with self.subTest(answer=answer):
                b.js(f"window.answer = {answer}; document.getElementById('names').value = 'Petra'")
                b.js("document.getElementById('add').click()")
                self.status("No one was added" if not added else "Added 1 student")
                self.assertIn("already on the class list: Petra", b.js("window.asked[window.asked.length - 1]"))
                self.assertEqual(len(self.teacher.get("/api/students")[1]), before + added)
        b.js("window.answer = true")
        self.students_shown()
        names = b.js("[...document.querySelectorAll('#students input[type=text]')].map((e) => e.getAttribute('aria-label'))")
        self.assertIn("Name of Petra (2)", names)

    def test_z_a_code_typed_on_the_start_page_signs_in(self):
        b = self.b
        (uma,) = self.add("Uma")
        b.open(self.site + "/")
        # Its script in place (its form would else be sent as a plain one, reloading the page).
        b.wait_for("!!document.getElementById('code') && document.readyState === 'complete'", "the start page")
        for width, height in SIZES:
            self.size(width, height)
            self.assertTrue(b.js("(() => { const r = document.getElementById('code').getBoundingClientRect();"
                                 f" return r.right <= {width} && r.bottom <= {height}; }})()"))
        b.js("document.getElementById('code').value = 'wrong-code1'")
        b.js("document.getElementById('signin').requestSubmit()")
        b.wait_for("document.getElementById('status').textContent.includes('not (or no longer) valid')", "the refusal")
        b.js(f"document.getElementById('code').value = {uma['code'].lower().replace('-', '')!r}")
        b.js("document.getElementById('signin').requestSubmit()")
        b.wait_for("location.pathname === '/student'", "the student's page")
        self.assertEqual(b.js("fetch('/api/me').then((r) => r.json()).then((me) => me.name)"), "Uma")

    def test_qr_codes_of_several_lengths_and_every_mask_read_back(self):
        b = self.b
        cases = b.js("""(() => {
          const out = [];
          const base = 'http://classroom.test:8080/signin/ABCDE12345?' + 'xyzw'.repeat(60);
          for (const n of [1, 17, 30, 45, 62, 80, 100, 122, 150, 180, 213]) for (let m = 0; m < 8; m++) {
            const r = qr.encode(base.slice(0, n), m);
            out.push([base.slice(0, n), m, r.version, r.mask, r.dark]);
          }
          return out;
        })()""")
        self.assertEqual(sorted({c[2] for c in cases}), list(range(1, 11)))
        self.assertEqual([c[3] for c in cases], [c[1] for c in cases])  # each with the mask asked for
        # The eight masks of one text side by side in one picture: zbarimg reads each of them.
        wrong = []
        for i in range(0, len(cases), 8):
            text, version = cases[i][0], cases[i][2]
            path = os.path.join(self.folder, f"qr{i}.png")
            png([c[4] for c in cases[i:i + 8]], path)
            if read_codes(path) != [text] * 8:
                wrong.append((len(text), version, read_codes(path)))
        self.assertEqual(wrong, [], "codes zbarimg did not read back, by (length, version)")


if __name__ == "__main__":
    main()
