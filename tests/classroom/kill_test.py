"""The server killed with SIGKILL in the middle of a burst of saves keeps every
save it acknowledged, and starts again on the same data."""
import os
import threading
import time
import unittest

from server import classroom, main

PROGRAM = os.environ["CLASSROOM_SERVER"]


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


if __name__ == "__main__":
    main()
