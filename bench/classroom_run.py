#!/usr/bin/env python3
"""How long a student waits after pressing Run, measured on a classroom server
of its own (127.0.0.1, a fresh data folder) through the JSON API as the
student's page uses it: Run, then asking after the job as often as the page
does, then fetching the page's three files (a running program is one load away).

  bench/classroom_run.py [--server build/classroom/genv-classroom] [--web-lib build-web/lib]
                         [--runs 10] [--cold 3] [--class-size 30] [--spread 10] [--source examples/game.cpp]
                         [--workers N] [--poll S]

Cases: cold (a fresh server and data folder, its first compile), warm (the
server and the caches warm, the source changed by a comment each time so that
it really compiles), cached (the same source again: served without compiling),
a class (that many students pressing Run at random moments within --spread
seconds, each their own source; the queue has as many workers as cores), and
em++ alone on the same source with the same flags, outside the sandbox.
A benchmark, not a test: it prints figures and judges nothing.
"""
import argparse
import math
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "classroom"))

from server import Server  # noqa: E402


def percentile(values, p):
    """The nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


# Seconds between two questions after a job, when it is next or compiling and when further back
# (classroom/pages/common.js's); --poll sets both, as an earlier page asked.
POLL = {"near": 0.1, "far": 0.5}


def run(client, source, exercise, positions=None):
    """Seconds from Run to the page's files fetched, asking after the job as the page does."""
    start = time.monotonic()
    status, s, _ = client.post("/api/run", {"source": source, "exercise": exercise})
    if status != 200:
        raise RuntimeError(f"Run answered {status}: {s}")
    while s["state"] != "done":
        if positions is not None and s["state"] == "queued":
            positions.append(s["position"])
        time.sleep(POLL["far"] if s["state"] == "queued" and s["position"] > 1 else POLL["near"])
        status, s, _ = client.get(f"/api/run/{s['job']}")
        if status != 200:
            raise RuntimeError(f"asking after a run answered {status}: {s}")
    if not s["compiled"]:
        raise RuntimeError("the program did not compile:\n" + s["messages"])
    for name in ("page.html", "page.js", "page.wasm"):
        status, body, _ = client.get(s["page"].replace("page.html", name))
        if status != 200 or len(body) < 100:
            raise RuntimeError(f"{name} answered {status}")
    return time.monotonic() - start


def signed_in_class(server, size):
    teacher = server.client().sign_in(server.teacher_address)
    status, body, _ = teacher.post("/api/exercises", {"title": "Game", "text": "", "starting_code": "",
                                                      "script": "", "solution": ""})
    if status != 200:
        raise RuntimeError(f"making an exercise answered {status}: {body}")
    names = "\n".join(f"Student {i + 1}" for i in range(size))
    status, sheet, _ = teacher.post("/api/students", {"names": names})
    if status != 200:
        raise RuntimeError(f"the class list answered {status}: {sheet}")
    return body["key"], [server.client().sign_in(row["address"]) for row in sheet]


def with_comment(source, words):
    return source + f"\n// {words}\n"


def emcc_alone(source, web_lib, includes, runs):
    """em++ on the source as the server runs it (flags, environment), without the sandbox or the server."""
    flags = open(os.path.join(web_lib, "page_flags")).read().split()
    if not any(f.startswith("-std=") for f in flags):
        flags = ["-std=c++20"] + flags
    pycache = os.path.join(web_lib, "pycache")
    times, cpu_times = [], []
    for i in range(runs):
        folder = tempfile.mkdtemp(prefix="classroom-bench-emcc-")
        try:
            with open(os.path.join(folder, "main.cpp"), "w") as f:
                f.write(with_comment(source, f"em++ alone {i} {time.time()}"))
            env = {"PATH": "/usr/bin:/bin", "HOME": folder, "EM_FROZEN_CACHE": "1",
                   "NODE_PATH": "/usr/share/nodejs", "LANG": "C.UTF-8"}
            if os.path.isdir(pycache):
                env["PYTHONPYCACHEPREFIX"] = pycache
            start, cpu = time.monotonic(), children_cpu()
            subprocess.run(["/usr/bin/em++", "-Wall", *flags, "-I" + includes, "main.cpp",
                            os.path.join(web_lib, "libgenv.a"), "-o", "page.html"],
                           cwd=folder, env=env, check=True, stdout=subprocess.DEVNULL)
            times.append(time.monotonic() - start)
            cpu_times.append(children_cpu() - cpu)
        finally:
            shutil.rmtree(folder, True)
    return times, cpu_times


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    a.add_argument("--server", default=os.path.join(ROOT, "build", "classroom", "genv-classroom"))
    a.add_argument("--web-lib", default=os.path.join(ROOT, "build-web", "lib"))
    a.add_argument("--source", default=os.path.join(ROOT, "examples", "game.cpp"))
    a.add_argument("--runs", type=int, default=10, help="warm and cached runs, and em++ alone")
    a.add_argument("--cold", type=int, default=3, help="fresh servers, one first compile each")
    a.add_argument("--class-size", type=int, default=30)
    a.add_argument("--spread", type=float, default=10, help="seconds within which the class presses Run")
    a.add_argument("--workers", type=int, default=os.cpu_count())
    a.add_argument("--poll", type=float, help="seconds between questions after a job, always")
    o = a.parse_args()
    if o.poll:
        POLL.update(near=o.poll, far=o.poll)
    source = open(o.source).read()
    options = ["--web-lib", os.path.abspath(o.web_lib), "--workers", str(o.workers)]
    rows = []
    load_before = os.getloadavg()

    cold = []
    for i in range(o.cold):
        server = Server(o.server, extra=options).start()
        try:
            exercise, (student,) = signed_in_class(server, 1)
            cold.append(run(student, with_comment(source, f"cold {i} {time.time()}"), exercise))
        finally:
            server.stop()
    rows.append(("Run, cold (a fresh server, its first compile)", cold))

    server = Server(o.server, extra=options).start()
    try:
        exercise, students = signed_in_class(server, o.class_size)
        me = students[0]
        run(me, with_comment(source, f"warming up {time.time()}"), exercise)
        warm = [run(me, with_comment(source, f"warm {i} {time.time()}"), exercise) for i in range(o.runs)]
        rows.append(("Run, warm (source changed by a comment)", warm))
        same = with_comment(source, f"unchanged {time.time()}")
        run(me, same, exercise)
        rows.append(("Run, unchanged source (from the cache)", [run(me, same, exercise) for _ in range(o.runs)]))

        # The class: each student presses Run once, at a moment of their own within the spread.
        moments = sorted(random.Random(1).uniform(0, o.spread) for _ in students)
        waits, positions, errors = [None] * len(students), [[] for _ in students], []
        begin = time.monotonic()

        def press(i):
            time.sleep(max(0.0, begin + moments[i] - time.monotonic()))
            try:
                waits[i] = run(students[i], with_comment(source, f"{i} {time.time()}"), exercise, positions[i])
            except Exception as e:  # noqa: BLE001 (reported below)
                errors.append(f"student {i + 1}: {e}")

        threads = [threading.Thread(target=press, args=(i,)) for i in range(len(students))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise RuntimeError("\n".join(errors))
        class_seconds = time.monotonic() - begin
        rows.append((f"Run, {len(students)} students within {o.spread:g} s ({o.workers} workers)", waits))
    finally:
        server.stop()

    alone, cpu = emcc_alone(source, o.web_lib, ROOT, o.runs)
    rows.append(("em++ alone, same source and flags", alone))
    load_after = os.getloadavg()

    print(f"{os.path.basename(o.source)}, {os.cpu_count()} cores, load average {load_before[0]:.2f} before "
          f"and {load_after[0]:.2f} after; flags: {open(os.path.join(o.web_lib, 'page_flags')).read().strip()}")
    print()
    print("| | runs | median s | p95 s | max s |")
    print("|---|---|---|---|---|")
    for name, times in rows:
        print(f"| {name} | {len(times)} | {statistics.median(times):.3f} | {percentile(times, 95):.3f} "
              f"| {max(times):.3f} |")
    # The CPU time a compile takes is what the wall time comes to on idle cores, one compile at a time.
    print(f"\nem++ alone used {statistics.median(cpu):.2f} s of CPU (median; user and system, its every process).")
    seen = [max(p) for p in positions if p]
    print(f"The class: all {len(students)} pages ready {class_seconds:.1f} s after the first Run; "
          f"{len(seen)} waited in the queue, the furthest back at place {max(seen) if seen else 0} "
          f"(places the pages showed: {', '.join(str(p) for p in sorted(seen, reverse=True))}).")


if __name__ == "__main__":
    main()
