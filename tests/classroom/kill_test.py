"""The server killed with SIGKILL in the middle of a burst of saves keeps every
save it acknowledged, and starts again on the same data; killed with compiles
queued and running, it finishes them after its restart."""
import os
import threading
import time
import unittest

from server import classroom, main, need_web_library, wait_done

PROGRAM = os.environ["CLASSROOM_SERVER"]
# A compile of minutes of constant evaluation (cut by the compile's limits).
BOMB = """constexpr unsigned spin(unsigned k) { unsigned s = 0; for (unsigned i = 0; i < 300000; ++i) s += i ^ k; return s; }
template <int N> struct bomb { static constexpr unsigned v = spin(N) + bomb<N - 1>::v; };
template <> struct bomb<0> { static constexpr unsigned v = 0; };
int main() { return bomb<600>::v & 1; }
"""


class Kill(unittest.TestCase):
    def test_nothing_acknowledged_is_lost(self):
        server, teacher, exercise, students = classroom(PROGRAM, names=[f"S{i}" for i in range(6)])
        first_address = server.teacher_address
        try:
            acknowledged = {}  # version -> (owner, source)
            lock = threading.Lock()
            stop = threading.Event()

            def typing(student):
                n = 0
                while not stop.is_set():
                    n += 1
                    source = f"// {student.me['name']} keystroke {n}\nint main() {{ return {n}; }}\n" + "x" * (n % 500)
                    try:
                        status, body, _ = student.post(f"/api/work/{exercise}/save", {"source": source})
                    except OSError:
                        return  # the server is gone: this save was never acknowledged
                    if status == 200:
                        with lock:
                            acknowledged[body["version"]] = (student.me["key"], source)

            threads = [threading.Thread(target=typing, args=(s,)) for s in students]
            for t in threads:
                t.start()
            # Killed while the saves stream in, after a good many are acknowledged.
            while len(acknowledged) < 300:
                time.sleep(0.01)
            server.kill()
            stop.set()
            for t in threads:
                t.join()

            server.start()
            # The teacher's session and address of the first start still hold.
            self.assertEqual(teacher.get("/api/me")[0], 200)
            server.client().sign_in(first_address)
            kept = {}
            for s in students:
                status, versions, _ = teacher.get(f"/api/work/{exercise}/versions?student={s.me['key']}")
                self.assertEqual(status, 200, versions)
                for v in versions:
                    kept[v["key"]] = s.me["key"]
            lost = [v for v in acknowledged if v not in kept]
            self.assertEqual(lost, [], f"{len(lost)} of {len(acknowledged)} acknowledged saves lost")
            # Each kept to the byte, for the student who saved it.
            for v in sorted(acknowledged)[-30:]:
                status, body, _ = teacher.get(f"/api/versions/{v}")
                self.assertEqual((body["owner"], body["source"]), acknowledged[v])
            # And the class goes on writing.
            status, _, _ = students[0].post(f"/api/work/{exercise}/save", {"source": "after"})
            self.assertEqual(status, 200)
        finally:
            server.stop()


class KilledCompiles(unittest.TestCase):
    def test_compiles_cut_short_are_finished_after_a_restart(self):
        need_web_library()
        # One worker: the first compiles, the others wait in the queue when the server is killed.
        server, teacher, exercise, students = classroom(PROGRAM, names=["Ann", "Bob", "Cem", "Dan"],
                                                        extra=["--workers", "1"])
        try:
            jobs = []
            for i, s in enumerate(students):
                status, body, _ = s.post("/api/run", {"source": f"#error killed {i}\n", "exercise": exercise})
                self.assertEqual(status, 200, body)
                jobs.append(body["job"])
            self.assertEqual(students[-1].get(f"/api/run/{jobs[-1]}")[1]["state"], "queued")
            server.kill()
            server.start()
            # The pages asking after their runs get them: the job held by the killed server is
            # taken again when its lease ends, the queued ones in their turn.
            for i, (s, job) in enumerate(zip(students, jobs)):
                done = wait_done(s, job, limit=90)
                self.assertIn(f"killed {i}", done["messages"])
            rows = teacher.get(f"/api/class/{exercise}")[1]
            self.assertEqual([r["last_run"]["words"][:16] for r in rows], ["did not compile:"] * len(students))
        finally:
            server.stop()

    def test_a_compile_that_ends_its_server_twice_is_not_compiled_a_third_time(self):
        need_web_library()
        server, teacher, exercise, (ann,) = classroom(PROGRAM, names=["Ann"], extra=["--workers", "1"])
        jobs = os.path.join(server.data, "jobs")
        try:
            # A compile that would run for minutes: each time it is under way the server dies,
            # as one would if what the compiler printed brought it down.
            status, body, _ = ann.post("/api/run", {"source": BOMB, "exercise": exercise})
            self.assertEqual(status, 200, body)
            job = body["job"]
            for attempt in (1, 2):
                end = time.time() + 60
                while not os.listdir(jobs):  # the compile's folder: the compiler is at work
                    self.assertLess(time.time(), end, f"attempt {attempt} never started")
                    time.sleep(0.05)
                server.kill()
                # Its lease ended now rather than in 10 s; the row says which attempt it was at.
                self.assertEqual(server.update("update compiles set lease = 0 where name = :v1 and attempt = :v2",
                                               job, attempt), 1)
                server.start()
            done = wait_done(ann, job, limit=60)
            self.assertEqual((done["compiled"], done["words"]),
                             (False, "did not compile: the compiler's output could not be read"))
            self.assertEqual(os.listdir(jobs), [], "compiled a third time")
            rows = teacher.get(f"/api/class/{exercise}")[1]
            self.assertEqual(rows[0]["last_run"]["words"], done["words"])
            # The next Run compiles again.
            status, body, _ = ann.post("/api/run", {"source": "#error after\n", "exercise": exercise})
            self.assertIn("after", wait_done(ann, body["job"], limit=60)["messages"])
        finally:
            if server.alive():
                server.kill()


if __name__ == "__main__":
    main()
