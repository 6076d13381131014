"""Run: a student's source compiled with em++ in the sandbox into a page the
server serves, compiler messages by line and column, the queue's places, and
an unchanged source served again without compiling."""
import os
import shutil
import threading
import time
import unittest

from server import Server, classroom, main, on_postgresql, wait_done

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


class Run(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(WEB_LIB, "libgenv.a")):
            why = f"no web library in {WEB_LIB}: ./scripts/web.sh --lib builds it"
            if os.environ.get("GENV_NO_SKIP"):
                raise AssertionError("here every test must run (GENV_NO_SKIP): " + why)
            raise unittest.SkipTest(why)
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
        if not os.path.exists(os.path.join(WEB_LIB, "libgenv.a")):
            why = f"no web library in {WEB_LIB}: ./scripts/web.sh --lib builds it"
            if os.environ.get("GENV_NO_SKIP"):
                raise AssertionError("here every test must run (GENV_NO_SKIP): " + why)
            self.skipTest(why)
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


if __name__ == "__main__":
    main()
