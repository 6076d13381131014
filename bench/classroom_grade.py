#!/usr/bin/env python3
"""How long the classroom server takes to grade a class: N students (30 by
default) hand in the game example, each a little changed so that no two
sources are the same, and the teacher presses Grade; the time from the press
to the finished table is printed, with the machine's cores and its load
before and after (other work on the same cores lengthens the time).

    bench/classroom_grade.py [--students N] [--server build/classroom/genv-classroom]

A measurement, not a test: run it on a machine otherwise idle, after
`cmake --build build -j2 --target genv-classroom`.
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "classroom"))
from server import Server  # noqa: E402

# A minute of play in a fraction of a second: the ball served, the paddle moved, two pictures.
SCRIPT = """wait 500
key Space
down Up
wait 1500
up Up
shot served.bmp
wait 3000
shot later.bmp
key Escape
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--students", type=int, default=30)
    parser.add_argument("--server", default=os.path.join(ROOT, "build", "classroom", "genv-classroom"))
    args = parser.parse_args()
    with open(os.path.join(ROOT, "examples", "game.cpp"), encoding="utf-8") as f:
        game = f.read()

    server = Server(args.server).start()
    try:
        teacher = server.client().sign_in(server.teacher_address)
        exercise = teacher.post("/api/exercises", {"title": "Game", "script": SCRIPT, "solution": game})[1]["key"]
        names = "\n".join("Student %d" % k for k in range(args.students))
        for k, row in enumerate(teacher.post("/api/students", {"names": names})[1]):
            student = server.client().sign_in(row["address"])
            source = "// %s's version\n%s" % (row["name"], game)
            version = student.post(f"/api/work/{exercise}/save", {"source": source})[1]["version"]
            status, body, _ = student.post(f"/api/work/{exercise}/hand-in", {"version": version})
            assert status == 200, body

        load = os.getloadavg()[0]
        start = time.monotonic()
        status, body, _ = teacher.post(f"/api/grading/{exercise}")
        assert status == 200, body
        while body["state"] == "running":
            time.sleep(0.2)
            body = teacher.get(f"/api/grading/{exercise}")[1]
        seconds = time.monotonic() - start
        assert body["state"] == "done", body
        print("grading %d students' programs and the reference: %.1f s on %d cores (load %.2f before)"
              % (args.students, seconds, os.cpu_count(), load))
        print(body["summary"])
        print("load %.2f after" % os.getloadavg()[0])
    finally:
        server.stop()


if __name__ == "__main__":
    main()
