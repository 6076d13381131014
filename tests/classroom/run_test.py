"""Run: a student's source compiled with em++ in the sandbox into a page the
server serves, compiler messages by line and column, the queue's places, and
an unchanged source served again without compiling."""
import hashlib
import http.client
import os
import re
import shutil
import socket
import tempfile
import threading
import time
import unittest

from server import Server, classroom, main, need_web_library, on_postgresql, wait_done

PROGRAM = os.environ["CLASSROOM_SERVER"]
WEB_LIB = os.environ["GENV_WEB_LIB"]

GOOD = """#include <genv/graphics.hpp>
using namespace genv;
int main() {
    gout.open(120, 80);
    gout << color(255, 200, 0) << move_to(10, 10) << box(50, 30) << refresh;
    event ev;
    while (gin >> ev && ev.keycode != key_escape) {}
}
"""

# A compile that takes minutes of CPU (some 0.2 s of constant evaluation per step, 600
# steps), so that the compile's limits (page_limits in classroom/sandbox.cpp) always cut it.
BOMB = """// bomb %d
constexpr unsigned spin(unsigned k) { unsigned s = 0; for (unsigned i = 0; i < 300000; ++i) s += i ^ k; return s; }
template <int N> struct bomb { static constexpr unsigned v = spin(N) + bomb<N - 1>::v; };
template <> struct bomb<0> { static constexpr unsigned v = 0; };
int main() { return bomb<600>::v & 1; }
"""
# page_limits' wall time: no compile holds a worker longer.
COMPILE_WALL_SECONDS = 30

BAD = """#include <genv/graphics.hpp>
int main() {
    genv::gout.open(120, 80);
    int x = "three";
}
"""


# Ten MiB of text in a page's WebAssembly (zeros would be left out of it): 64 bytes, 16 times
# over, and again, and 160 times that.
LARGE = """#include <genv/graphics.hpp>
#define B64 "genv genv genv genv genv genv genv genv genv genv genv genv gen\\n"
#define K1 B64 B64 B64 B64 B64 B64 B64 B64 B64 B64 B64 B64 B64 B64 B64 B64
#define K16 K1 K1 K1 K1 K1 K1 K1 K1 K1 K1 K1 K1 K1 K1 K1 K1
#define K256 K16 K16 K16 K16 K16 K16 K16 K16 K16 K16 K16 K16 K16 K16 K16 K16
#define M1 K256 K256 K256 K256
static const char text[] = M1 M1 M1 M1 M1 M1 M1 M1 M1 M1;
int main(int argc, char**) {
    genv::gout.open(10, 10);
    return text[argc * 12345];
}
"""
# A project of several sources: main.cpp, a header beside it and one in a folder, and another .cpp
# linked with it, which PROJECT_ERROR breaks on its line 6.
PROJECT = {
    "main.cpp": """#include <genv/graphics.hpp>
#include <iostream>
#include "sprite.hpp"
int main() {
    genv::gout.open(60, 40);
    draw_sprite(10, 10);
    genv::gout << genv::refresh;
    std::cout << "sum " << helper_sum(20, 22) << std::endl;
    genv::event ev;
    while (genv::gin >> ev) {}
}
""",
    "sprite.hpp": """#pragma once
#include "shapes/size.hpp"
void draw_sprite(int x, int y);
int helper_sum(int a, int b);
""",
    "shapes/size.hpp": "#pragma once\nconstexpr int sprite_width = 20;\n",
    "helper.cpp": """#include <genv/graphics.hpp>
#include "sprite.hpp"
using namespace genv;
void draw_sprite(int x, int y) { gout << color(0, 200, 100) << move_to(x, y) << box(sprite_width, 10); }
int helper_sum(int a, int b) {
    return a + b;
}
""",
}
PROJECT_ERROR = dict(PROJECT, **{"helper.cpp": PROJECT["helper.cpp"].replace("return a + b;", "return a + \"b\";")})


def project_body(sources):
    """A Run's body for a project given as {name: text}."""
    return {"source": sources["main.cpp"],
            "files": [{"name": n, "text": t} for n, t in sources.items() if n != "main.cpp"]}


# Large page files sent at once, at most (as the server's most_large_downloads).
MOST_LARGE_DOWNLOADS = 16


def compiled_page(client, source):
    """The page (/run/KEY/page.html) a source compiles into."""
    status, body, _ = client.post("/api/run", {"source": source})
    assert status == 200, (status, body)
    done = wait_done(client, body["job"])
    assert done["compiled"], done["messages"]
    return done["page"]


class Run(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_web_library()
        # One worker, so that runs wait their turn.
        cls.server = Server(PROGRAM, extra=["--workers", "1"]).start()
        teacher = cls.server.client().sign_in(cls.server.teacher_address)
        cls.exercise = teacher.post("/api/exercises", {"title": "Box"})[1]["key"]
        sheet = teacher.post("/api/students", {"names": "Ann\nBob\nCem\nDan"})[1]
        cls.teacher = teacher
        cls.ann, cls.bob, cls.cem, cls.dan = [cls.server.client().sign_in(row["address"]) for row in sheet]

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def run_source(self, source, who=None, **extra):
        status, body, _ = (who or self.ann).post("/api/run", {"source": source, **extra})
        self.assertEqual(status, 200, body)
        return body

    def test_a_program_becomes_a_page(self):
        first = self.run_source(GOOD, exercise=self.exercise)
        done = wait_done(self.ann, first["job"])
        self.assertTrue(done["compiled"], done["messages"])
        page = done["page"]
        for name, kind in [("page.html", "text/html"), ("page.js", "text/javascript"), ("page.wasm", "application/wasm")]:
            with self.subTest(name):
                status, body, r = self.ann.get(page.replace("page.html", name))
                self.assertEqual(status, 200)
                self.assertTrue(r.getheader("Content-Type").startswith(kind))
                self.assertGreater(len(body), 1000)
        wasm = self.ann.get(page.replace("page.html", "page.wasm"))
        self.assertEqual(wasm[1][:4], b"\0asm")
        # The page is the store's: an instance without a copy of it (here, its copy gone) serves it the same.
        shutil.rmtree(os.path.join(self.server.data, "pages", page.split("/")[2]))
        self.assertEqual(self.ann.get(page.replace("page.html", "page.wasm"))[:2], wasm[:2])
        # The page runs in an iframe of no origin: its script and code are fetched across origins.
        self.assertEqual(wasm[2].getheader("Access-Control-Allow-Origin"), "*")
        status, html, r = self.ann.get(page)
        self.assertIn(b"page.js", html)
        # Opened by itself (a link sent to the teacher, say), the program still has no origin of ours.
        policy = r.getheader("Content-Security-Policy") or ""
        self.assertIn("sandbox", policy)
        self.assertNotIn("allow-same-origin", policy)
        # The same source again is done at once, the same page.
        start = time.time()
        again = self.run_source(GOOD, exercise=self.exercise)
        self.assertEqual((again["state"], again["page"]), ("done", page))
        self.assertLess(time.time() - start, 5)
        # The class table shows the run.
        rows = self.teacher.get(f"/api/class/{self.exercise}")[1]
        self.assertEqual((rows[0]["last_run"]["compiled"], rows[0]["last_run"]["words"]), (True, "compiled"))

    def test_compiler_messages_by_line_and_column(self):
        done = wait_done(self.ann, self.run_source(BAD, exercise=self.exercise)["job"])
        self.assertFalse(done["compiled"])
        errors = [d for d in done["diagnostics"] if d["severity"] == "error"]
        self.assertEqual((errors[0]["line"], errors[0]["column"]), (4, 9), done["messages"])
        self.assertIn("main.cpp:4:9", done["messages"])
        self.assertTrue(done["words"].startswith("did not compile: line 4:"), done["words"])
        self.assertNotIn(self.server.data, done["messages"])
        # The compiler's verdict stands for the same source: given at once.
        again = self.run_source(BAD)
        self.assertEqual((again["state"], again["diagnostics"]), ("done", done["diagnostics"]))

    def test_a_program_sees_only_what_it_includes(self):
        # genv's header is compiled ahead for the programs that include it first; the
        # others must compile as they would anywhere else.
        cases = [
            ("no include", "int main() { std::string s; genv::gout.open(10, 10); }\n", False),
            ("its guard defined first", "#define GENV_GRAPHICS_HPP\n#include <genv/graphics.hpp>\n"
                                        "int main() { genv::gout.open(10, 10); }\n", False),
            ("after a comment and a standard header", "/* mine */\n#include <cmath>\n// genv:\n"
                                                      "# include <genv/graphics.hpp>\n"
                                                      "int main() { genv::gout.open(10, 10); std::string s; }\n", True),
        ]
        for name, source, compiles in cases:
            with self.subTest(name):
                done = wait_done(self.ann, self.run_source(source)["job"])
                self.assertEqual(done["compiled"], compiles, done["messages"])

    def test_a_project_compiles_whole(self):
        done = wait_done(self.ann, self.run_source(**project_body(PROJECT))["job"])
        self.assertTrue(done["compiled"], done["messages"])
        # Without helper.cpp its functions are missing at the link: the .cpp files are linked together.
        alone = wait_done(self.ann, self.run_source(**project_body(
            {n: t for n, t in PROJECT.items() if n != "helper.cpp"}))["job"])
        self.assertFalse(alone["compiled"])
        self.assertIn("draw_sprite", alone["messages"])
        # The same project again is done at once, the same page; one of its sources changed is another.
        again = self.run_source(**project_body(PROJECT))
        self.assertEqual((again["state"], again["page"]), ("done", done["page"]))
        changed = dict(PROJECT, **{"shapes/size.hpp": "#pragma once\nconstexpr int sprite_width = 21;\n"})
        other = wait_done(self.ann, self.run_source(**project_body(changed))["job"])
        self.assertTrue(other["compiled"], other["messages"])
        self.assertNotEqual(other["page"], done["page"])

    def test_an_error_in_another_source_is_reported_by_its_name(self):
        done = wait_done(self.ann, self.run_source(**project_body(PROJECT_ERROR), exercise=self.exercise)["job"])
        self.assertFalse(done["compiled"])
        errors = [d for d in done["diagnostics"] if d["severity"] == "error"]
        self.assertTrue(errors, done["messages"])
        self.assertEqual((errors[0]["file"], errors[0]["line"]), ("helper.cpp", 6), done["messages"])
        self.assertIn("helper.cpp:6:", done["messages"])
        self.assertTrue(done["words"].startswith("did not compile: helper.cpp, line 6:"), done["words"])
        self.assertNotIn(self.server.data, done["messages"])
        # Known at once the next time, its diagnostics read again alike from what the store kept.
        again = self.run_source(**project_body(PROJECT_ERROR))
        self.assertEqual((again["state"], again["diagnostics"]), ("done", done["diagnostics"]))
        # main.cpp's own diagnostics say so.
        done = wait_done(self.ann, self.run_source(BAD)["job"])
        self.assertEqual({d["file"] for d in done["diagnostics"]}, {"main.cpp"})

    def test_the_precompiled_header_only_where_every_source_begins_with_genv(self):
        # helper.cpp uses std::string before it includes anything that declares it, which only
        # genv's header, included ahead, would bring: so the project must not compile.
        sloppy = dict(PROJECT, **{"helper.cpp": "#include \"sprite.hpp\"\nstd::string name() { return \"fish\"; }\n"
                                                + PROJECT["helper.cpp"]})
        done = wait_done(self.ann, self.run_source(**project_body(sloppy))["job"])
        self.assertFalse(done["compiled"], done["messages"])
        self.assertIn("helper.cpp", done["messages"])

    def test_host_files_stay_out_of_messages(self):
        done = wait_done(self.ann, self.run_source('#include "/etc/passwd"\n#include "../../classroom.sqlite"\n')["job"])
        self.assertFalse(done["compiled"])
        self.assertNotIn("root:", done["messages"])
        self.assertNotIn("SQLite format", done["messages"])

    def test_places_in_the_queue(self):
        # Sources that fail at once: the first runs, the others wait in order behind it.
        jobs = [self.run_source(f"#error waiting {i}\n", who) for i, who in enumerate(self.class_())]
        # Read one by one, the places are of one moment only if a second reading equals the first:
        # a job's state only moves on, so nothing moved between the two.
        places, again = None, []
        for _ in range(50):
            places, again = again, [self.ann.get(f"/api/run/{j['job']}")[1] for j in jobs]
            if places == again:
                break
        self.assertEqual(places, again, "the queue never held still for two readings")
        # Each its own place (in the order of who started a compile longest ago: FairQueue).
        waiting = [p["position"] for p in places if p["state"] == "queued"]
        self.assertEqual(sorted(waiting), list(range(1, len(waiting) + 1)))
        self.assertGreaterEqual(len(waiting), 2, places)
        for j in jobs:
            self.assertIn("#error waiting", wait_done(self.ann, j["job"])["messages"])

    def class_(self):
        return [self.ann, self.bob, self.cem, self.dan]

    def test_one_run_at_a_time_for_each_student(self):
        first = self.run_source("#error Bob's first\n", self.bob)
        status, body, r = self.bob.post("/api/run", {"source": "#error Bob's second\n"})
        self.assertEqual(status, 429, body)
        self.assertIn("previous Run", body["error"])
        self.assertEqual(r.getheader("Retry-After"), "2")
        # The same source again waits for the same compile; others and the teacher are not held up.
        self.assertEqual(self.run_source("#error Bob's first\n", self.bob)["job"], first["job"])
        others = [self.run_source("#error Cem's\n", self.cem), self.run_source("#error the teacher's 1\n", self.teacher),
                  self.run_source("#error the teacher's 2\n", self.teacher)]
        self.assertIn("Bob's first", wait_done(self.bob, first["job"])["messages"])
        # Once it is done, Bob runs again.
        self.assertIn("Bob's second", wait_done(self.bob, self.run_source("#error Bob's second\n", self.bob)["job"])["messages"])
        for j in others:
            wait_done(self.cem, j["job"])


class FairQueue(unittest.TestCase):
    """One person's compiles one after another do not hold the others back: the queue takes
    whoever started a compile longest ago (or never) first, and no compile holds the worker
    longer than the compile's limits."""

    def test_a_run_waits_for_at_most_one_bomb(self):
        if on_postgresql():
            self.skipTest("the order is the store's, checked on both stores in store_test.cpp; this takes a bomb's time")
        need_web_library()
        server, _, _, (ann, bob, cem) = classroom(PROGRAM, names=["Ann", "Bob", "Cem"], extra=["--workers", "1"])
        ann_jobs, stop = [], threading.Event()  # Ann's: (job, when it was queued)
        thread = None
        try:
            def run(who, source):
                status, body, _ = who.post("/api/run", {"source": source})
                self.assertEqual(status, 200, body)
                return body["job"]

            def state(who, job):
                return who.get(f"/api/run/{job}")[1]

            def bombs():
                for i in range(2):
                    ann_jobs.append((run(ann, BOMB % i), time.time()))
                    while not stop.is_set() and state(ann, ann_jobs[-1][0])["state"] != "done":
                        time.sleep(0.1)

            # Cem has run before; Bob never has.
            self.assertTrue(wait_done(cem, run(cem, "int main() { return 0; }\n"))["compiled"])
            # Ann's compile bombs, one after another as soon as each is done, while the others queue.
            thread = threading.Thread(target=bombs)
            thread.start()
            end = time.time() + 60
            while not ann_jobs or state(ann, ann_jobs[0][0])["state"] != "running":
                self.assertLess(time.time(), end, "Ann's first bomb never started")
                time.sleep(0.05)
            cems_bomb = run(cem, BOMB % 100)
            start = time.time()
            bobs = run(bob, "int main() {}\n")
            # Bob, who never ran, goes before Cem, who queued first but ran before.
            self.assertEqual((state(bob, bobs)["position"], state(cem, cems_bomb)["position"]), (1, 2))
            done = wait_done(bob, bobs, limit=120)
            waited = time.time() - start
            self.assertTrue(done["compiled"], done["messages"])
            # The bomb was cut by the limits; Bob waited for it alone, not for Cem's nor Ann's next.
            first_bomb = state(ann, ann_jobs[0][0])
            self.assertEqual((first_bomb["state"], first_bomb["compiled"]), ("done", False))
            self.assertNotEqual(state(cem, cems_bomb)["state"], "done")
            self.assertLessEqual(waited, COMPILE_WALL_SECONDS + 30)
            if len(ann_jobs) > 1:
                self.assertNotEqual(state(ann, ann_jobs[1][0])["state"], "done")
                print(f"Bob waited {waited:.1f} s behind a bomb of {ann_jobs[1][1] - ann_jobs[0][1]:.1f} s: "
                      f"{first_bomb['words']}")
        finally:
            stop.set()
            if thread:
                thread.join()
            server.kill()  # not waiting for the bombs under way


class Eviction(unittest.TestCase):
    def test_pages_past_the_budget_go_least_recently_used_first_and_compile_again(self):
        need_web_library()
        # A page of GOOD is about 480 KB: the budget holds one, not two.
        server = Server(PROGRAM, extra=["--workers", "1", "--pages-budget", "700K"]).start()
        try:
            teacher = server.client().sign_in(server.teacher_address)
            first, second = GOOD.replace("10, 10", "11, 11"), GOOD.replace("10, 10", "12, 12")
            first_page, second_page = compiled_page(teacher, first), compiled_page(teacher, second)
            folder = lambda page: os.path.join(server.data, "pages", page.split("/")[2])
            end = time.time() + 60
            while os.path.exists(folder(first_page)) and time.time() < end:
                time.sleep(0.2)
            self.assertFalse(os.path.exists(folder(first_page)), "the least recently used page stayed in pages/")
            self.assertTrue(os.path.exists(folder(second_page)))
            self.assertEqual(teacher.get(second_page.replace("page.html", "page.wasm"))[0], 200)
            # Gone from the store too: its next Run compiles it again, into the same page.
            status, body, _ = teacher.post("/api/run", {"source": first})
            self.assertEqual(status, 200, body)
            self.assertNotEqual(body["job"], first_page.split("/")[2], "the evicted page's source was still known")
            done = wait_done(teacher, body["job"])
            self.assertEqual(done["page"], first_page)
            self.assertEqual(teacher.get(first_page.replace("page.html", "page.wasm"))[0], 200)
        finally:
            server.stop()


def rss(pid, field="VmRSS"):
    """A process's resident memory (or its peak, VmHWM), in bytes."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no {field} for {pid}")


class LargePage(unittest.TestCase):
    """A page with 10 MiB of WebAssembly, downloaded by many at once: sent from the disk as
    read, a bounded number at a time."""

    @classmethod
    def setUpClass(cls):
        need_web_library()
        cls.server = Server(PROGRAM, extra=["--workers", "1"]).start()
        cls.teacher = cls.server.client().sign_in(cls.server.teacher_address)
        cls.wasm = compiled_page(cls.teacher, LARGE).replace("page.html", "page.wasm")
        status, body, _ = cls.teacher.get(cls.wasm)
        assert status == 200 and len(body) > 10 << 20, (status, len(body))
        cls.digest = hashlib.sha256(body).hexdigest()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def download(self):
        """The page's WebAssembly, asked for again after each 503 as its Retry-After says."""
        while True:
            c = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60)
            try:
                c.request("GET", self.wasm)
                r = c.getresponse()
                body = r.read()
            finally:
                c.close()
            if r.status != 503:
                break
            time.sleep(int(r.getheader("Retry-After")))
        self.assertEqual((r.status, hashlib.sha256(body).hexdigest()), (200, self.digest))

    def test_many_downloads_at_once_in_bounded_memory(self):
        # The instance's copy gone, the store's is fetched once for all of them.
        shutil.rmtree(os.path.join(self.server.data, "pages", self.wasm.split("/")[2]))
        pid = self.server.process.pid
        before = rss(pid)
        try:
            with open(f"/proc/{pid}/clear_refs", "w") as f:
                f.write("5")  # the peak starts again from here
        except OSError as e:
            self.fail(f"cannot reset the server's peak memory: {e}")
        failures = []

        def one():
            try:
                self.download()
            except Exception as e:  # the thread's failure, reported by the test
                failures.append(e)
        threads = [threading.Thread(target=one) for _ in range(24)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        growth = rss(pid, "VmHWM") - before
        self.assertLessEqual(growth, 64 << 20, f"24 downloads of 10 MiB grew the server by {growth >> 20} MiB")

    def test_large_downloads_at_once_are_bounded_and_the_rest_answered(self):
        slow, stop = [], threading.Event()

        def read_on():  # a little now and then: the server never gives them up as stalled
            while not stop.wait(0.5):
                for s in slow:
                    s.recv(1024)
        reader = threading.Thread(target=read_on)
        try:
            for _ in range(MOST_LARGE_DOWNLOADS):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # a client that reads slowly
                s.settimeout(30)
                s.connect(("127.0.0.1", self.server.port))
                slow.append(s)
                s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % self.wasm.encode())
                self.assertTrue(s.recv(1024).startswith(b"HTTP/1.1 200"))
            reader.start()
            status, body, r = self.teacher.get(self.wasm)
            self.assertEqual(status, 503, str(body)[:200])
            self.assertEqual(r.getheader("Retry-After"), "1")
            # The rest of the server answers meanwhile: its threads are not all sending.
            self.assertEqual(self.teacher.get("/api/me")[0], 200)
            self.assertEqual(self.teacher.get(self.wasm.replace("page.wasm", "page.js"))[0], 200)
        finally:
            stop.set()
            if reader.is_alive():
                reader.join()
            for s in slow:
                s.close()
        # Once they are gone it is sent, whole.
        self.download()


class PageScript(unittest.TestCase):
    def test_a_changed_page_script_makes_new_pages(self):
        """The page's script (--pre-js) goes into every page: the same source after it changed is
        compiled anew, not served from the store's copy made with the old one."""
        need_web_library()
        source = '#include <cstdio>\nint main() { std::puts("hi"); }\n'
        with tempfile.TemporaryDirectory(prefix="classroom-web-lib-") as lib:
            os.chmod(lib, 0o755)  # read by the sandbox's user
            flags = open(os.path.join(WEB_LIB, "page_flags")).read()
            script = re.search(r"--pre-js (\S+)", flags).group(1)
            changed = os.path.join(lib, "page.js")
            shutil.copy(script, changed)
            with open(os.path.join(lib, "page_flags"), "w") as f:
                f.write(flags.replace(script, changed))
            # Copies: the sandbox sees this folder, not the library's.
            shutil.copy(os.path.join(WEB_LIB, "libgenv.a"), lib)
            shutil.copytree(os.path.join(WEB_LIB, "pycache"), os.path.join(lib, "pycache"))
            server = Server(PROGRAM, extra=["--web-lib", lib]).start()
            try:
                teacher = server.client().sign_in(server.teacher_address)
                before = wait_done(teacher, teacher.post("/api/run", {"source": source})[1]["job"])
                server.stop()
                with open(changed, "a") as f:
                    f.write("// the page's script, changed\n")
                server.start()
                after = wait_done(teacher, teacher.post("/api/run", {"source": source})[1]["job"])
                self.assertTrue(after["compiled"], after["messages"])
                self.assertNotEqual(after["page"], before["page"])
                page_js = teacher.get(after["page"].replace("page.html", "page.js"))[1]
                self.assertIn(b"the page's script, changed", page_js)
            finally:
                server.stop()


if __name__ == "__main__":
    main()
