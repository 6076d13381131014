"""Two classroom instances sharing one store behind HAProxy, on loopback:
a student's work saved through one is read through the other and through
HAProxy; an instance killed with SIGKILL in the middle of compiles and a
grading leaves every job done exactly once and every acknowledged save kept;
an instance paused past its leases has its jobs taken again, and its late
results change nothing; PostgreSQL restarted while a class saves and runs
loses nothing acknowledged, answers 503 meanwhile, and both instances serve
again without being restarted; an instance whose own way to PostgreSQL is cut
says so at /healthz and HAProxy sends its requests to the other until it is back.
The store is a throwaway PostgreSQL (postgres.py), or with CLASSROOM_STORE=sqlite
one SQLite file the instances share (--store sqlite:DIR); there the database
"away" is another process holding its write lock longer than the instances wait."""
import base64
import os
import shutil
import signal
import socket
import sqlite3
import tempfile
import threading
import time
import unittest

from cluster import HAProxy, Instance, query, sqlite_query, through
from server import BOX, SCRIPT, main

PROGRAM = os.environ["CLASSROOM_SERVER"]

NAMES = ["Ann", "Bob", "Cid", "Dan", "Eve", "Fay"]
# A little over the store's lease of compiles and gradings (10 s), so that a
# job of a dead or stopped instance is surely free again.
PAST_LEASE = 12
ON_SQLITE = os.environ.get("CLASSROOM_STORE") == "sqlite"
# Longer than the SQLite store waits for the write lock (5 s), so that saves are refused.
LOCKED_FOR = 9


def wait_for(what, condition, limit=180):
    end = time.time() + limit
    while time.time() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class Forwarder:
    """A TCP forwarder from a free loopback port to another, whose forwarding can stop
    (every connection cut, new ones closed at once) and start again: one instance's own
    way to the database, cut while the others' stays."""

    def __init__(self, target_port):
        self.target = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.forwarding = True
        self.lock = threading.Lock()
        self.sockets = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return  # closed
            with self.lock:
                if not self.forwarding:
                    client.close()
                    continue
                try:
                    server = socket.create_connection(("127.0.0.1", self.target), timeout=5)
                except OSError:
                    client.close()
                    continue
                server.settimeout(None)
                self.sockets += [client, server]
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self.pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def pipe(a, b):
        try:
            while data := a.recv(65536):
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        a.close()  # each socket by the thread that reads it

    def stop(self):
        with self.lock:
            self.forwarding = False
            for s in self.sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.sockets = []

    def start(self):
        with self.lock:
            self.forwarding = True

    def close(self):
        self.stop()
        self.listener.close()


class Cluster(unittest.TestCase):
    """One store (PostgreSQL or one SQLite file), two instances (one worker each) and HAProxy, shared by the cases."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("haproxy"):
            if os.environ.get("GENV_NO_SKIP"):
                raise RuntimeError("HAProxy is not installed (scripts/setup.sh installs it),"
                                   " and here every test must run")
            raise unittest.SkipTest("HAProxy is not installed: scripts/setup.sh installs it")
        if ON_SQLITE:
            cls.folder = tempfile.mkdtemp(prefix="classroom-shared-")
            address = "sqlite:" + cls.folder
        else:
            from postgres import shared
            cls.db = shared()
            address = cls.address = cls.db.new_database()
        cls.one = Instance(PROGRAM, address, "one").start()
        cls.two = Instance(PROGRAM, address, "two").start()
        cls.haproxy = HAProxy([cls.one.port, cls.two.port])
        teacher = cls.teacher = cls.one.client().sign_in(cls.one.teacher_address)
        status, body, _ = teacher.post("/api/exercises", {"title": "Box", "script": SCRIPT, "solution": BOX % 10})
        assert status == 200, body
        cls.exercise = body["key"]
        sheet = teacher.post("/api/students", {"names": "\n".join(NAMES)})[1]
        cls.students = [cls.one.client().sign_in(row["address"]) for row in sheet]

    @classmethod
    def tearDownClass(cls):
        for part in (cls.haproxy, cls.one, cls.two):
            part.stop()
        if ON_SQLITE:
            shutil.rmtree(cls.folder, True)

    def setUp(self):
        # A case that failed half-way leaves no instance down for the next.
        for instance in (self.one, self.two):
            if not instance.alive():
                instance.start()

    def sql(self, sql, *params):
        if ON_SQLITE:
            return sqlite_query(self.folder, sql, *params)
        return query(self.db, self.address, sql, *params)

    def save(self, client, source):
        status, body, _ = client.post(f"/api/work/{self.exercise}/save", {"source": source})
        self.assertEqual(status, 200, body)
        return body["version"]

    def run_done(self, client, job, limit=180):
        def done():
            status, body, _ = client.get(f"/api/run/{job}")
            self.assertIn(status, (200, 503), body)
            return body if status == 200 and body["state"] == "done" else None
        return wait_for(f"run {job}", done, limit)

    def graded(self, client, limit=120):
        def finished():
            status, body, _ = client.get(f"/api/grading/{self.exercise}")
            self.assertEqual(status, 200, body)
            return body if body["state"] in ("done", "failed") else None
        return wait_for("the grading", finished, limit)

    def test_1_one_classroom_through_any_instance(self):
        ann = self.students[0]
        version = self.save(through(ann, self.one.port), "// through one\nint main() {}\n")
        for port in (self.two.port, self.haproxy.port):
            with self.subTest(port=port):
                status, work, _ = through(ann, port).get(f"/api/work/{self.exercise}")
                self.assertEqual(status, 200, work)
                self.assertEqual((work["version"], work["source"]), (version, "// through one\nint main() {}\n"))
        # A Run queued through one instance is asked after through the other.
        status, run, _ = through(ann, self.haproxy.port).post("/api/run", {"source": BOX % 11,
                                                                             "exercise": self.exercise})
        self.assertEqual(status, 200, run)
        for port in (self.one.port, self.two.port):
            self.assertEqual(self.run_done(through(ann, port), run["job"])["words"], "compiled")
        # Its page comes from either, whichever compiled it.
        page = self.run_done(ann, run["job"])["page"]
        for port in (self.one.port, self.two.port):
            status, body, _ = through(ann, port).get(page)
            self.assertEqual(status, 200)
            self.assertIn(b"<html", body.lower())
        # A project's file saved through one instance is the same bytes through the other, and
        # beside its page there too.
        picture = os.urandom(100_000)
        status, saved, _ = through(ann, self.one.port).post(f"/api/work/{self.exercise}/save", {
            "source": "int main() {}\n", "files": [{"name": "art/fish.png", "data": base64.b64encode(picture).decode()}]})
        self.assertEqual(status, 200, saved)
        [f] = saved["files"]
        status, work, _ = through(ann, self.two.port).get(f"/api/work/{self.exercise}")
        self.assertEqual((status, work["files"]), (200, saved["files"]))
        status, body, _ = through(ann, self.two.port).get(page.rsplit("/", 2)[0] + "/files/" + f["hash"])
        self.assertEqual((status, body), (200, picture))

    def typing(self, students, ports, stop, acknowledged, lock):
        """Students saving as fast as they can, each through its port, until stopped: what was
        acknowledged (200) goes into `acknowledged` (version -> (owner, source))."""
        def type_away(student, port):
            client = through(student, port)
            n = 0
            while not stop.is_set():
                n += 1
                source = f"// {student.me['name']} keystroke {n} via {port}\nint main() {{ return {n % 100}; }}\n"
                try:
                    status, body, _ = client.post(f"/api/work/{self.exercise}/save", {"source": source})
                except OSError:
                    time.sleep(0.05)  # the instance is gone: nothing was acknowledged
                    continue
                if status == 200:
                    with lock:
                        acknowledged[body["version"]] = (student.me["key"], source)
                else:
                    # Never a false success, nor anything but "try again".
                    with lock:
                        acknowledged.setdefault("refused", []).append((status, body))
                time.sleep(0.01)
        threads = [threading.Thread(target=type_away, args=(s, ports[i % len(ports)])) for i, s in enumerate(students)]
        for t in threads:
            t.start()
        self.addCleanup(lambda: (stop.set(), [t.join() for t in threads]))  # also when the case fails
        return threads

    def assert_kept(self, acknowledged, errors=(503,)):
        refused = acknowledged.pop("refused", [])
        for status, body in refused:
            self.assertIn(status, errors, body)
        kept, teacher = {}, through(self.teacher, self.haproxy.port)
        for s in self.students:
            status, versions, _ = teacher.get(f"/api/work/{self.exercise}/versions?student={s.me['key']}")
            self.assertEqual(status, 200, versions)
            kept.update((v["key"], s.me["key"]) for v in versions)
        lost = [v for v in acknowledged if v not in kept]
        self.assertEqual(lost, [], f"{len(lost)} of {len(acknowledged)} acknowledged saves lost")
        for v in sorted(acknowledged)[-20:]:
            status, body, _ = teacher.get(f"/api/versions/{v}")
            self.assertEqual((status, body["owner"], body["source"]), (200, *acknowledged[v]))
        return refused

    def hand_in_all(self, client_of):
        for s in self.students:
            who = client_of(s)
            # The reference's picture, from a source of each student's own.
            version = self.save(who, BOX % 10 + f"// {s.me['name']}\n")
            status, body, _ = who.post(f"/api/work/{self.exercise}/hand-in", {"version": version})
            self.assertEqual(status, 200, body)

    def test_2_an_instance_killed_in_the_middle_of_jobs(self):
        one, two = self.one, self.two
        teacher = through(self.teacher, two.port)
        self.hand_in_all(lambda s: through(s, two.port))
        # Only the victim works while the jobs are queued, so that it holds some when killed.
        two.stop()
        teacher = through(self.teacher, one.port)
        status, grading, _ = teacher.post(f"/api/grading/{self.exercise}")
        self.assertEqual(status, 200, grading)
        jobs = {}
        for i, s in enumerate(self.students[:4]):
            status, run, _ = through(s, one.port).post("/api/run", {"source": BOX % (40 + i),
                                                                     "exercise": self.exercise})
            self.assertEqual(status, 200, run)
            jobs[s.me["key"]] = run["job"]
        wait_for("the victim to be compiling and grading", lambda: self.sql(
            "select (select count(*) from compiles where state = 1 and taken_by = 'one'),"
            " (select count(*) from gradings where state = 1 and taken_by = 'one')") == [["1", "1"]])
        lock, stop, acknowledged = threading.Lock(), threading.Event(), {}
        two.start()
        threads = self.typing(self.students, [one.port, self.haproxy.port], stop, acknowledged, lock)
        wait_for("saves", lambda: len(acknowledged) > 30)
        one.kill()
        # What the victim held at its death: the grading (long) and the compile then under way, if any.
        held = self.sql("select name from compiles where state = 1 and taken_by = 'one'")
        self.assertEqual(self.sql("select state, taken_by from gradings where exercise = %s", self.exercise),
                         [["1", "one"]])
        stop.set()
        for t in threads:
            t.join()

        # Every Run is done, through HAProxy (which finds the victim gone) and the survivor alike.
        for owner, job in jobs.items():
            for port in (self.haproxy.port, two.port):
                with self.subTest(owner=owner, port=port):
                    self.assertEqual(self.run_done(through(self.teacher, port), job)["words"], "compiled")
        graded = self.graded(through(self.teacher, self.haproxy.port))
        self.assertEqual(graded["state"], "done", graded)
        self.assertEqual(graded["reference"]["result"], "exit status 0")
        self.assertEqual(sorted(r["student"]["name"] for r in graded["rows"]), sorted(NAMES))
        for row in graded["rows"]:
            self.assertEqual((row["result"], row["pictures_words"]), ("exit status 0", "pictures equal"), row)
        # In the store: each job done once, the held ones as a later attempt by the survivor.
        for (name,) in held:
            self.assertEqual(self.sql("select state, attempt, taken_by from compiles where name = %s", name),
                             [["2", "2", "two"]])
        self.assertEqual(self.sql("select state, attempt, taken_by, case when failed then 1 else 0 end"
                                  " from gradings where exercise = %s", str(self.exercise)), [["2", "2", "two", "0"]])
        table = {r["student"]["key"]: r for r in through(self.teacher, two.port).get(f"/api/class/{self.exercise}")[1]}
        for owner in jobs:
            self.assertEqual(table[owner]["last_run"]["words"], "compiled")
        # A save in flight to the killed instance through HAProxy is answered 502, as HAProxy does
        # not send a request twice: never a success.
        self.assert_kept(acknowledged, errors=(502,))

    def test_3_an_instance_paused_past_its_lease(self):
        """Its jobs are taken again; when it wakes, its late result is refused and changes nothing."""
        one, two = self.one, self.two
        two.stop()
        ann = self.students[0]
        status, run, _ = through(ann, one.port).post("/api/run", {"source": BOX % 60, "exercise": self.exercise})
        self.assertEqual(status, 200, run)
        wait_for("the compile to start", lambda: self.sql(
            "select count(*) from compiles where name = %s and state = 1", run["job"])[0][0] == "1")
        self.pause_outside_transactions(one, run["job"])
        try:
            two.start()
            done = self.run_done(through(ann, two.port), run["job"], limit=60)
            self.assertEqual(done["words"], "compiled")
            before = self.sql("select at, words from runs where owner = %s and exercise = %s",
                              str(ann.me["key"]), str(self.exercise))
            job = self.sql("select state, attempt, taken_by, result from compiles where name = %s", run["job"])
        finally:
            one.process.send_signal(signal.SIGCONT)
        # The woken instance finishes its attempt, answers again, and the job stays as the survivor left it.
        self.assertEqual(through(ann, one.port).get("/api/me")[0], 200)
        time.sleep(3)
        self.assertEqual(job[0][:3], ["2", "2", "two"])
        self.assertEqual(self.sql("select state, attempt, taken_by, result from compiles where name = %s",
                                  run["job"]), job)
        self.assertEqual(self.sql("select at, words from runs where owner = %s and exercise = %s",
                                  str(ann.me["key"]), str(self.exercise)), before)

    def pause_outside_transactions(self, instance, job):
        """Pauses an instance, but never inside a transaction of its own (renewing its lease, say):
        paused there, it would hold the job's row, or SQLite's write lock, and keep the other
        instance from taking the job at all."""
        for _ in range(100):
            instance.process.send_signal(signal.SIGSTOP)
            if self.job_free(job):
                return
            instance.process.send_signal(signal.SIGCONT)
            time.sleep(0.05)
        self.fail("the instance was never paused outside a transaction")

    def job_free(self, job):
        """Whether another connection may change the job's row at once."""
        try:
            if ON_SQLITE:
                db = sqlite3.connect(os.path.join(self.folder, "classroom.sqlite"), timeout=0.3, isolation_level=None)
                try:
                    db.execute("begin immediate")
                    db.execute("rollback")
                finally:
                    db.close()
            else:
                self.sql("begin; select 1 from compiles where name = %s for update nowait; rollback", job)
            return True
        except (sqlite3.OperationalError, RuntimeError):
            return False

    def test_4_the_store_away_under_load(self):
        """PostgreSQL restarted, or SQLite's write lock held by another process, while a class
        saves and runs."""
        one, two = self.one, self.two
        lock, stop, acknowledged = threading.Lock(), threading.Event(), {}
        threads = self.typing(self.students[1:], [self.haproxy.port], stop, acknowledged, lock)
        # Runs pressed through HAProxy all along.
        runs, run_answers = [], []

        def pressing():
            bob, n = self.students[0], 0
            while not stop.is_set():
                n += 1
                try:
                    status, body, _ = through(bob, self.haproxy.port).post("/api/run", {"source": BOX % (100 + n)})
                except OSError:
                    time.sleep(0.05)
                    continue
                run_answers.append((status, body))
                if status == 200:
                    runs.append(body["job"])
                    try:
                        self.run_done(through(bob, self.haproxy.port), body["job"], limit=120)
                    except AssertionError:
                        pass  # checked below, once the database is back
                else:
                    time.sleep(0.2)
        presser = threading.Thread(target=pressing)
        presser.start()
        self.addCleanup(lambda: (stop.set(), presser.join()))
        wait_for("saves", lambda: len(acknowledged) > 30)
        before = len(acknowledged)
        if ON_SQLITE:
            self.sqlite_locked()
        else:
            self.postgresql_restarted([one.port, two.port, self.haproxy.port])

        def counts():
            with lock:
                return len([v for v in acknowledged if v != "refused"]) - before, len(acknowledged.get("refused", []))
        try:
            # On a busy machine saves come slowly: some time is allowed for twenty more.
            wait_for("saves after", lambda: counts()[0] > 20 and counts()[1] > 0, limit=120)
        except AssertionError:
            self.fail("after the store came back: %d more saves acknowledged, %d refused" % counts())
        stop.set()
        for t in threads + [presser]:
            t.join()
        refused = self.assert_kept(acknowledged)
        self.assertNotEqual(refused, [], "no save was refused while the database was away")
        for status, body in run_answers:
            self.assertIn(status, (200, 503), body)
        # Every Run acknowledged is done, once.
        for job in runs:
            self.assertEqual(self.run_done(through(self.students[0], self.haproxy.port), job)["state"], "done")
        # Both instances, never restarted, serve from the database again.
        for instance in (one, two):
            with self.subTest(instance=instance.name):
                self.assertTrue(instance.alive())
                self.save(through(self.students[2], instance.port), f"after, via {instance.name}")
                self.assertEqual(through(self.teacher, instance.port).get("/api/students")[0], 200)

    @unittest.skipIf(ON_SQLITE, "the instances share one SQLite file: it is away for all of them or none")
    def test_5_an_instance_cut_from_the_database_takes_no_requests(self):
        """A third instance reaches PostgreSQL through a forwarder; HAProxy in front of it and
        instance two. Its way cut, its /healthz says 503 and every request through HAProxy
        succeeds (instance two answers them); its way back, it takes requests again."""
        forwarder = Forwarder(self.db.port)
        self.addCleanup(forwarder.close)
        three = Instance(PROGRAM, self.address.replace(f":{self.db.port}/", f":{forwarder.port}/"), "three").start()
        self.addCleanup(three.stop)
        haproxy = HAProxy([three.port, self.two.port])
        self.addCleanup(haproxy.stop)
        ann = self.students[0]

        def health():
            status, body, r = three.client().get("/healthz")
            self.assertEqual(r.getheader("Cache-Control"), "no-store")
            return status, body
        self.assertEqual(health(), (200, {"store": "answers"}))
        forwarder.stop()
        wait_for("/healthz to say the store is away", lambda: health() == (503, {"store": "away"}), limit=30)
        # HAProxy takes it out after two failed checks a second apart; then nothing fails.
        in_a_row = [0]

        def all_answered():
            in_a_row[0] = in_a_row[0] + 1 if through(ann, haproxy.port).get("/api/me")[0] == 200 else 0
            return in_a_row[0] >= 4
        wait_for("HAProxy to leave instance three out", all_answered, limit=30)
        statuses = [through(ann, haproxy.port).get("/api/me")[0] for _ in range(20)]
        self.assertEqual(statuses, [200] * 20)
        forwarder.start()
        wait_for("/healthz to say the store answers", lambda: health() == (200, {"store": "answers"}), limit=30)

        def served_by_three():
            before = three.output().count("GET /api/me 200")
            for _ in range(4):
                self.assertEqual(through(ann, haproxy.port).get("/api/me")[0], 200)
            return three.output().count("GET /api/me 200") > before
        wait_for("instance three to take requests again", served_by_three, limit=30)

    def postgresql_restarted(self, ports):
        self.db.stop()
        try:
            # Meanwhile every instance answers what needs the database with 503, never a success.
            for port in ports:
                with self.subTest(port=port):
                    status, body, _ = through(self.students[1], port).post(f"/api/work/{self.exercise}/save",
                                                                            {"source": "while away"})
                    self.assertEqual(status, 503, body)
                    self.assertIn("error", body)
            time.sleep(1)
        finally:
            self.db.start()

    def sqlite_locked(self):
        """Another process holds the SQLite file's write lock past the instances' wait for it:
        their changes are refused meanwhile (the typists see 503), their reads go on."""
        db = sqlite3.connect(os.path.join(self.folder, "classroom.sqlite"), timeout=30, isolation_level=None)
        try:
            db.execute("begin exclusive")
            end = time.time() + LOCKED_FOR
            # A reader is not stopped by a writer's lock.
            status, body, _ = through(self.teacher, self.haproxy.port).get("/api/students")
            self.assertEqual(status, 200, body)
            time.sleep(max(0, end - time.time()))
            db.execute("rollback")
        finally:
            db.close()


if __name__ == "__main__":
    main()
