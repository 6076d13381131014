#!/usr/bin/env python3
"""What a project's files and Check cost a student, measured on a classroom server of
its own (127.0.0.1, a fresh data folder) through the JSON API as the student's page
uses it.

  bench/classroom_project.py [--server build/classroom/genv-classroom] [--web-lib build-web/lib]
                             [--runs 7] [--source examples/game.cpp]

Cases: a warm Run of the source alone (changed by a comment each time, so that it
compiles) to its page's three files fetched; the same with a project of a 1 MiB
picture and a 1 MiB sound, to the page's files and the two files fetched as the page
fetches them (the files are not compiled into the page); the first save of those
files (their bytes sent once); and a warm Check of the sprite example against its
reference (the reference's pictures made by the first Check, not counted).
A benchmark, not a test: it prints figures and judges nothing.
"""
import argparse
import base64
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "classroom"))
sys.path.insert(0, HERE)

from classroom_run import run  # noqa: E402
from server import Server  # noqa: E402


def fetch(client, page, files):
    for h in files.values():
        status, body, _ = client.get(page.rsplit("/", 2)[0] + "/files/" + h)
        if status != 200:
            raise RuntimeError(f"a file answered {status}")


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    a.add_argument("--server", default=os.path.join(ROOT, "build", "classroom", "genv-classroom"))
    a.add_argument("--web-lib", default=os.path.join(ROOT, "build-web", "lib"))
    a.add_argument("--source", default=os.path.join(ROOT, "examples", "game.cpp"))
    a.add_argument("--runs", type=int, default=7)
    o = a.parse_args()
    source = open(o.source).read()
    server = Server(o.server, extra=["--web-lib", os.path.abspath(o.web_lib)]).start()
    rows = []
    try:
        teacher = server.client().sign_in(server.teacher_address)
        sprite = open(os.path.join(ROOT, "examples", "sprite.cpp")).read()
        fish = open(os.path.join(ROOT, "examples", "fish.png"), "rb").read()
        status, body, _ = teacher.post("/api/exercises", {
            "title": "Fish", "solution": sprite, "script": "wait 400\nshot fish.bmp\n",
            "files": [{"name": "fish.png", "data": base64.b64encode(fish).decode()}]})
        exercise = body["key"]
        status, sheet, _ = teacher.post("/api/students", {"names": "Ann\nBob\n"})
        ann, bob = (server.client().sign_in(row["address"]) for row in sheet)

        alone = [run(ann, source + f"\n// alone {i} {time.time()}\n", exercise) for i in range(o.runs)]
        picture, sound = os.urandom(1 << 20), os.urandom(1 << 20)
        start = time.monotonic()
        status, saved, _ = bob.post(f"/api/work/{exercise}/save", {"source": source, "files": [
            {"name": "big.png", "data": base64.b64encode(picture).decode()},
            {"name": "big.wav", "data": base64.b64encode(sound).decode()}]})
        first_save = time.monotonic() - start
        if status != 200:
            raise RuntimeError(f"the save answered {status}: {saved}")
        files = {f["name"]: f["hash"] for f in saved["files"]}
        with_files = []
        for i in range(o.runs):
            # The files go by hash, left to the page: the Run compiles the sources alone.
            start = time.monotonic()
            run(bob, source + f"\n// with files {i} {time.time()}\n", exercise)
            fetch(bob, "/run/x/page.html", files)
            with_files.append(time.monotonic() - start)
        rows += [("Run, warm, the source alone", alone),
                 ("Run, warm, with a 1 MiB picture and a 1 MiB sound", with_files),
                 ("the first save of those two files", [first_save])]

        check = {"source": sprite}
        ann.post(f"/api/work/{exercise}/check", check)  # makes the reference's pictures
        checks = []
        for i in range(o.runs):
            start = time.monotonic()
            status, answer, _ = ann.post(f"/api/work/{exercise}/check", {"source": sprite + f"\n// {i}\n"})
            if status != 200:
                raise RuntimeError(f"Check answered {status}: {answer}")
            checks.append(time.monotonic() - start)
        rows.append(("Check, warm (sprite example)", checks))
    finally:
        server.stop()
    print(f"{'case':55} {'n':>3} {'median s':>9} {'max s':>7}")
    for name, times in rows:
        print(f"{name:55} {len(times):3} {statistics.median(times):9.2f} {max(times):7.2f}")
    print("load average after:", " ".join(f"{x:.2f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
