#!/usr/bin/env python3
"""A class's Runs spread over classroom instances that share one PostgreSQL,
measured through HAProxy: --runs students (each their own source) press Run at
the same moment, against two instances and against one (HAProxy's two backends
the same instance), each instance with --workers 1 so that the spread shows.

  bench/classroom_cluster.py [--server build/classroom/genv-classroom] [--web-lib build-web/lib]
                             [--runs 60] [--source examples/game.cpp] [--workers 1]

For each it reports the wall time from the first Run to the last page fetched,
the median and p95 time from a Run to its page, how many jobs each instance
took (the store's record of who took each), and whether every job was done
exactly once (one attempt, done, its result the student's last run). A
benchmark, not a test: it prints figures and judges nothing.
"""
import argparse
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "classroom"))

from classroom_run import percentile, run, signed_in_class, with_comment  # noqa: E402
from cluster import HAProxy, Instance, query, through  # noqa: E402
from postgres import Postgres  # noqa: E402


def measure(o, db, names, source):
    address = db.new_database()
    instances = [Instance(o.server, address, name, o.workers) for name in names]
    for i in instances:
        i.extra += ["--web-lib", os.path.abspath(o.web_lib)]
        i.start()
    haproxy = HAProxy([i.port for i in instances])
    try:
        # The class signs in through HAProxy, as the pages would.
        first = instances[0]
        exercise, students = signed_in_class(first, o.runs)
        students = [through(s, haproxy.port) for s in students]
        waits, errors = [None] * len(students), []
        go = threading.Barrier(len(students) + 1)

        def press(i):
            go.wait()
            try:
                waits[i] = run(students[i], with_comment(source, f"student {i} {time.time()}"), exercise)
            except Exception as e:  # noqa: BLE001 (reported below)
                errors.append(f"student {i + 1}: {e}")

        threads = [threading.Thread(target=press, args=(i,)) for i in range(len(students))]
        for t in threads:
            t.start()
        go.wait()
        begin = time.monotonic()
        for t in threads:
            t.join()
        wall = time.monotonic() - begin
        if errors:
            raise RuntimeError("\n".join(errors))
        took = dict(query(db, address, "select taken_by, count(*) from compiles group by taken_by order by 1"))
        once = query(db, address, "select count(*) from compiles where state = 2 and attempt = 1")[0][0]
        recorded = query(db, address, "select count(*) from runs where exercise = %s and words = 'compiled'",
                            str(exercise))[0][0]
        return wall, waits, took, int(once), int(recorded)
    finally:
        haproxy.stop()
        for i in instances:
            i.stop()


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    a.add_argument("--server", default=os.path.join(ROOT, "build", "classroom", "genv-classroom"))
    a.add_argument("--web-lib", default=os.path.join(ROOT, "build-web", "lib"))
    a.add_argument("--source", default=os.path.join(ROOT, "examples", "game.cpp"))
    a.add_argument("--runs", type=int, default=60, help="students, each pressing Run once")
    a.add_argument("--workers", type=int, default=1, help="compiles at the same time on each instance")
    o = a.parse_args()
    source = open(o.source).read()
    db = Postgres()
    try:
        load_before = os.getloadavg()
        cases = [("two instances", measure(o, db, ["one", "two"], source)),
                 ("one instance", measure(o, db, ["alone"], source))]
        load_after = os.getloadavg()
    finally:
        db.close()
    print(f"{o.runs} Runs of {os.path.basename(o.source)} at once through HAProxy, {o.workers} worker(s) an "
          f"instance, {os.cpu_count()} cores, load average {load_before[0]:.2f} before and {load_after[0]:.2f} after")
    print()
    print("| | wall s | median s to a page | p95 s | jobs each instance took | done once | runs recorded |")
    print("|---|---|---|---|---|---|---|")
    for name, (wall, waits, took, once, recorded) in cases:
        print(f"| {name} | {wall:.1f} | {statistics.median(waits):.1f} | {percentile(waits, 95):.1f} "
              f"| {', '.join(f'{k}: {v}' for k, v in took.items())} | {once} of {o.runs} | {recorded} of {o.runs} |")


if __name__ == "__main__":
    main()
