"""The classroom's JSON API over loopback: signing in, who reaches what, forged
requests, malformed and oversized requests, hand-ins and the class table."""
import base64
import gzip
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

from server import Client, Server, classroom, free_port, main, need_web_library, on_postgresql, wait_done

PROGRAM = os.environ["CLASSROOM_SERVER"]
MAX_SOURCE = 256 * 1024
KEPT = 32 << 20  # the bytes of one person's versions of an exercise
SESSION_HOURS = 12
# A line of the request log: time in UTC, method, path, status, milliseconds.
LOG_LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) ([A-Z]+) (/\S*) (\d{3}) (\d+)ms$")
# Answers the front door gives by itself, before a request reaches the routes (and the log).
REFUSED_AT_THE_DOOR = {400, 408, 411, 413, 414, 431, 501, 505}


def logged_path(path):
    """A path as the request log shows it: no query, nothing after /signin/."""
    path = path.split("?", 1)[0]
    return path[:path.index("/signin/") + 8] + "…" if "/signin/" in path else path


class SecretsSeen:
    """Client's requests while installed: each (method, path, status), and every secret that
    passed: sign-in secrets, students' codes and addresses, session cookies, CSRF tokens."""

    def __init__(self):
        self.requests, self.secrets = [], set()
        self.original = Client.request
        seen = self

        def request(client, method, path, body=None, headers=None, raw=None, token=True):
            status, parsed, r = seen.original(client, method, path, body, headers, raw, token)
            # A secret that signed someone in (a wrong one made up by a case is none).
            if isinstance(body, dict) and isinstance(body.get("secret"), str) and status == 200:
                seen.secrets.add(body["secret"])
            seen.requests.append((method, logged_path(path), status))
            cookie = (r.getheader("Set-Cookie") or "").split(";")[0].partition("=")[2]
            seen.secrets.add(cookie)
            for row in parsed if isinstance(parsed, list) else [parsed]:
                if isinstance(row, dict):
                    for key in ("csrf", "code", "address"):
                        if isinstance(row.get(key), str):
                            seen.secrets.add(row[key].rsplit("/", 1)[-1])
                            seen.secrets.add(row[key].replace("-", ""))
            return status, parsed, r
        Client.request = request

    def remove(self):
        Client.request = self.original


class Api(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.seen = SecretsSeen()
        cls.server, cls.teacher, cls.exercise, (cls.ann, cls.bob) = classroom(PROGRAM)

    @classmethod
    def tearDownClass(cls):
        cls.seen.remove()
        cls.server.stop()

    def save(self, who, source, exercise=None):
        status, body, _ = who.post(f"/api/work/{exercise or self.exercise}/save", {"source": source})
        self.assertEqual(status, 200, body)
        return body["version"]

    def test_sign_in(self):
        status, me, _ = self.ann.get("/api/me")
        self.assertEqual((status, me["name"], me["role"]), (200, "Ann", "student"))
        self.assertEqual(self.teacher.me["role"], "teacher")
        status, body, _ = self.server.client().post("/api/signin", {"secret": "0" * 32})
        self.assertEqual(status, 403, body)
        # The session cookie is out of reach of scripts and of other sites.
        _, _, r = self.server.client().post("/api/signin", {"secret": self.server.teacher_address.rsplit("/", 1)[1]})
        cookie = r.getheader("Set-Cookie")
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        status, body, _ = self.server.client().get("/api/me")
        self.assertEqual(status, 401, body)

    def test_pages_are_not_framed_by_other_sites(self):
        for path in ["/", "/signin/" + "0" * 32, "/student", "/teacher", "/student.js", "/editor.js"]:
            with self.subTest(path):
                status, _, r = self.ann.get(path)
                self.assertEqual(status, 200)
                if path.endswith(".js"):
                    self.assertEqual(r.getheader("X-Content-Type-Options"), "nosniff")
                else:
                    self.assertEqual(r.getheader("X-Frame-Options"), "DENY")
                    self.assertIn("frame-ancestors 'none'", r.getheader("Content-Security-Policy"))

    def test_a_class_connecting_at_once_is_heard(self):
        # A class's pages connect at the same moments while the server is busy (here:
        # stopped): each connection waits its turn to be accepted, none is dropped.
        pid = self.server.process.pid
        sockets = []
        os.kill(pid, signal.SIGSTOP)
        try:
            for _ in range(64):
                sockets.append(socket.create_connection(("127.0.0.1", self.server.port), timeout=5))
                sockets[-1].sendall(b"GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            os.kill(pid, signal.SIGCONT)
            for s in sockets:
                s.settimeout(30)
                self.assertTrue(s.recv(64).startswith(b"HTTP/1.1 401"))
        finally:
            os.kill(pid, signal.SIGCONT)
            for s in sockets:
                s.close()

    def test_sign_out(self):
        carl = self.server.client().sign_in(self.new_student("Carl")["address"])
        cookie = carl.cookie
        self.assertEqual(carl.post("/api/signout")[0], 200)
        self.assertEqual(carl.get("/api/me")[0], 401)
        # The session is over on the server, not only forgotten by the browser.
        carl.cookie = cookie
        self.assertEqual(carl.get("/api/me")[0], 401)

    def test_sessions_end_half_a_day_after_sign_in(self):
        _, _, r = self.server.client().post("/api/signin", {"secret": self.server.teacher_address.rsplit("/", 1)[1]})
        self.assertIn(f"Max-Age={SESSION_HOURS * 3600}", r.getheader("Set-Cookie"))
        for hours, expected in [(SESSION_HOURS - 0.1, 200), (SESSION_HOURS + 0.1, 401)]:
            with self.subTest(hours=hours):
                elsa = self.server.client().sign_in(self.new_student(f"Elsa {hours}")["address"])
                self.age_session(elsa, hours)
                self.assertEqual(elsa.get("/api/me")[0], expected)
                status, _, _ = elsa.post(f"/api/work/{self.exercise}/save", {"source": "// late\n"})
                self.assertEqual(status, expected)

    def age_session(self, client, hours):
        """Moves a session's sign-in back by hours, in the server's own database."""
        secret = client.cookie.split("=", 1)[1]
        changed = self.server.update("update sessions set created = created - cast(:v1 as bigint) where hash = :v2",
                                     int(hours * 3600 * 1000), hashlib.sha256(secret.encode()).hexdigest())
        self.assertEqual(changed, 1)

    def new_student(self, name):
        status, sheet, _ = self.teacher.post("/api/students", {"names": name})
        self.assertEqual(status, 200, sheet)
        return sheet[0]

    def test_a_new_address_replaces_the_old(self):
        row = self.new_student("Dora")
        dora = self.server.client().sign_in(row["address"])
        status, fresh, _ = self.teacher.post(f"/api/students/{row['key']}/new-address")
        self.assertEqual(status, 200, fresh)
        status, _, _ = self.server.client().post("/api/signin", {"secret": row["address"].rsplit("/", 1)[1]})
        self.assertEqual(status, 403)
        # Whoever signed in by the old address is signed out.
        self.assertEqual(dora.get("/api/me")[0], 401)
        self.assertEqual(self.server.client().sign_in(fresh["address"]).me["name"], "Dora")
        self.assertEqual(self.ann.get("/api/me")[0], 200)

    def test_a_student_reaches_only_their_own_work(self):
        version = self.save(self.ann, "int main() { return 1; } // Ann's\n")
        e = self.exercise
        refused = [
            ("GET", f"/api/work/{e}?student={self.ann.me['key']}", None, 403),
            ("GET", f"/api/work/{e}/versions?student={self.ann.me['key']}", None, 403),
            ("GET", f"/api/versions/{version}", None, 404),
            ("POST", f"/api/work/{e}/hand-in", {"version": version}, 404),
            ("GET", "/api/students", None, 403),
            ("POST", "/api/students", {"names": "Eve"}, 403),
            ("GET", f"/api/class/{e}", None, 403),
            ("POST", "/api/exercises", {"title": "mine"}, 403),
            ("PUT", f"/api/exercises/{e}", {"title": "mine"}, 403),
            ("POST", f"/api/students/{self.ann.me['key']}/new-address", None, 403),
        ]
        for method, path, body, expected in refused:
            with self.subTest(path=path):
                status, answer, _ = self.bob.request(method, path, body)
                self.assertEqual(status, expected, answer)
                self.assertIn("error", answer)
                self.assertNotIn("Ann's", str(answer))
        # Bob's own work is untouched by Ann's, and Ann's answers are the teacher's to read.
        self.assertEqual(self.bob.get(f"/api/work/{e}")[1]["source"], "int main() {}\n")
        status, work, _ = self.teacher.get(f"/api/work/{e}?student={self.ann.me['key']}")
        self.assertEqual((status, work["version"]), (200, version))
        self.assertIn("Ann's", work["source"])
        self.assertIn("Ann's", self.teacher.get(f"/api/versions/{version}")[1]["source"])
        # Without a session nothing is there.
        anonymous = self.server.client()
        for path in [f"/api/work/{e}", f"/api/versions/{version}", "/api/exercises", f"/api/class/{e}"]:
            with self.subTest(path=path):
                self.assertEqual(anonymous.get(path)[0], 401)

    def test_a_student_never_reads_an_exercises_script_or_solution(self):
        exercise = {"title": "Hidden", "text": "Draw it.", "starting_code": "int main() {}\n",
                    "script": "shot secret-script.bmp\n", "solution": "int main() { return 0; } // reference\n"}
        status, made, _ = self.teacher.post("/api/exercises", exercise)
        self.assertEqual(status, 200, made)
        for who, sees in [(self.ann, False), (self.teacher, True)]:
            with self.subTest(who=who.me["name"]):
                status, listed, r = who.get("/api/exercises")
                self.assertEqual(status, 200, listed)
                mine = next(e for e in listed if e["key"] == made["key"])
                self.assertEqual((mine["title"], mine["text"], mine["starting_code"]),
                                 (exercise["title"], exercise["text"], exercise["starting_code"]))
                if sees:
                    self.assertEqual((mine["script"], mine["solution"]), (exercise["script"], exercise["solution"]))
                else:
                    for e in listed:
                        self.assertNotIn("script", e)
                        self.assertNotIn("solution", e)
                    # Nor anywhere else in the answer.
                    self.assertNotIn("secret-script", json.dumps(listed))
                    self.assertNotIn("// reference", json.dumps(listed))

    def test_forged_changes_are_refused(self):
        path = f"/api/work/{self.exercise}/save"
        body = {"source": "int main() {}\n"}
        own = f"http://127.0.0.1:{self.server.port}"
        cases = [
            ("no token", {}, False, 403),
            ("another session's token", {"X-CSRF-Token": self.ann.csrf}, False, 403),
            ("a foreign Origin", {"Origin": "http://evil.example"}, True, 403),
            ("a foreign port", {"Origin": "http://127.0.0.1:1"}, True, 403),
            ("a cross-site fetch", {"Sec-Fetch-Site": "cross-site"}, True, 403),
            ("a same-site fetch", {"Sec-Fetch-Site": "same-site"}, True, 403),
            ("our own page", {"Origin": own, "Sec-Fetch-Site": "same-origin"}, True, 200),
        ]
        for name, headers, token, expected in cases:
            with self.subTest(name):
                status, answer, _ = self.bob.post(path, body, headers=headers, token=token)
                self.assertEqual(status, expected, answer)
        # Signing in is a change too: another site cannot sign a visitor in.
        secret = self.server.teacher_address.rsplit("/", 1)[1]
        status, _, _ = self.server.client().post("/api/signin", {"secret": secret},
                                                 headers={"Origin": "http://evil.example"})
        self.assertEqual(status, 403)

    def test_malformed_and_oversized_requests(self):
        e = self.exercise
        cases = [
            ("not JSON", "POST", f"/api/work/{e}/save", b"{source:", 400),
            ("a JSON list", "POST", f"/api/work/{e}/save", b"[1]", 400),
            ("no source", "POST", f"/api/work/{e}/save", b"{}", 400),
            ("source a number", "POST", f"/api/work/{e}/save", b'{"source": 5}', 400),
            ("invalid UTF-8", "POST", f"/api/work/{e}/save", b'{"source": "\xff\xfe"}', 400),
            ("source over 256 KiB", "POST", f"/api/work/{e}/save",
             ('{"source": "%s"}' % ("x" * (MAX_SOURCE + 1))).encode(), 413),
            ("run over 256 KiB", "POST", "/api/run", ('{"source": "%s"}' % ("x" * (MAX_SOURCE + 1))).encode(), 413),
            ("no such exercise", "POST", "/api/work/999/save", b'{"source": ""}', 404),
            ("a huge number", "GET", "/api/work/99999999999999999999999999", None, 404),
            ("hand in no version", "POST", f"/api/work/{e}/hand-in", b'{"version": "1"}', 400),
            ("no such run", "GET", "/api/run/" + "0" * 32, None, 404),
            ("no such address", "GET", "/api/nothing", None, 404),
            ("a student of nothing", "GET", f"/api/work/{e}?student=x", None, 403),
        ]
        for name, method, path, raw, expected in cases:
            with self.subTest(name):
                status, answer, _ = self.bob.request(method, path, raw=raw)
                self.assertEqual(status, expected, answer)
                self.assertTrue(isinstance(answer, dict) and answer.get("error"), answer)
        status, answer, _ = self.teacher.get(f"/api/work/{e}?student=x")
        self.assertEqual(status, 400, answer)
        status, answer, _ = self.teacher.post("/api/exercises", {"title": ""})
        self.assertEqual(status, 400, answer)
        # A body past 24 MiB (a project's sources and one new file) is refused before it is read.
        head = (f"POST /api/work/{e}/save HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                f"Content-Length: {(24 << 20) + 1}\r\nConnection: close\r\n\r\n{{")
        self.assertEqual(self.raw(head.encode())[0], 413)
        # Every other request keeps to 1 MiB: a sign-in, say, or a class list.
        for path in ("/api/signin", "/api/students"):
            with self.subTest(path):
                head = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        f"Content-Length: {(1 << 20) + 1}\r\nConnection: close\r\n\r\n{{")
                self.assertEqual(self.raw(head.encode())[0], 413)
        # Exactly the largest source is taken, and kept to the byte.
        version = self.save(self.bob, "y" * MAX_SOURCE)
        self.assertEqual(len(self.bob.get(f"/api/versions/{version}")[1]["source"]), MAX_SOURCE)
        self.assertTrue(self.server.alive())

    def raw(self, data):
        """Sends bytes as they are and reads the answer to the end: its status, head and body."""
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as s:
            s.sendall(data)
            answer = b""
            while b"\r\n\r\n" not in answer or len(answer.split(b"\r\n\r\n", 1)[1]) < self.length(answer):
                more = s.recv(1 << 16)
                if not more:
                    break
                answer += more
        head, _, body = answer.partition(b"\r\n\r\n")
        return int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else None, head, body

    @staticmethod
    def length(answer):
        found = re.search(rb"\r\nContent-Length: (\d+)", answer.split(b"\r\n\r\n", 1)[0], re.I)
        return int(found.group(1)) if found else 1 << 62

    def test_malformed_http(self):
        e = self.exercise
        ann = f"Cookie: {self.ann.cookie}\r\nX-CSRF-Token: {self.ann.csrf}\r\n".encode()

        def post(path, body, headers=b""):
            return (b"POST %s HTTP/1.1\r\nHost: x\r\n%s%sContent-Length: %d\r\nConnection: close\r\n\r\n"
                    % (path.encode(), ann, headers, len(body)) + body)
        get = b"GET /api/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        cases = [
            ("a request line over 8 KiB", b"GET /api/me?" + b"a" * 9000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
            ("a header over 8 KiB", get + b"X-A: " + b"a" * 9000 + b"\r\n\r\n", 400),
            ("an unknown method", b"FROB /api/me HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            ("no version", b"GET /api/me\r\n\r\n", 400),
            ("a NUL in the path", b"GET /api/work/1\x00/x HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            ("a length that is no number", post("/api/signin", b"{}").replace(b"Length: 2", b"Length: x2"), 400),
            ("a chunk size that is no number", post(f"/api/work/{e}/save", b"").replace(
                b"Content-Length: 0", b"Transfer-Encoding: chunked") + b"zz\r\nabc\r\n0\r\n\r\n", 400),
            ("a session of no one", get + b"Cookie: genv_session=" + b"f" * 64 + b"\r\n\r\n", 401),
            ("JSON nested 300,000 deep", post(f"/api/work/{e}/save", b'{"source": ' + b"[" * 300000 + b"]" * 300000
                                                + b"}"), 400),
            ("a form, not JSON", post("/api/signin", b'--b\r\nContent-Disposition: form-data; name="secret"\r\n\r\n'
                                      b"x\r\n--b--\r\n", b"Content-Type: multipart/form-data; boundary=b\r\n"), 400),
            ("a path out of the pages", b"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                status, head, body = self.raw(data)
                self.assertEqual(status, expected, head + body[:200])
                self.assertTrue(body.startswith(b"{") and json.loads(body).get("error"), head + body[:200])
        self.assertTrue(self.server.alive())

    def test_ranges_are_ignored(self):
        # A file is sent whole, once, whatever the ranges: one small request naming the
        # whole file many times over would otherwise be answered with all those copies.
        whole = self.raw(b"GET /style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")[2]
        for ranges in [b"0-", b"0-9", b",".join([b"0-"] * 200), b"99999999-"]:
            with self.subTest(ranges=ranges[:20]):
                status, head, body = self.raw(b"GET /style.css HTTP/1.1\r\nHost: x\r\nRange: bytes=%s\r\n"
                                              b"Connection: close\r\n\r\n" % ranges)
                self.assertEqual((status, len(body)), (200, len(whole)), head)
                self.assertEqual(body, whole)

    def test_versions_hand_in_and_class_table(self):
        status, sheet, _ = self.teacher.post("/api/students", {"names": "Flo"})
        flo = self.server.client().sign_in(sheet[0]["address"])
        e = self.exercise
        first = self.save(flo, "int main() { return 1; }\n")
        second = self.save(flo, "int main() { return 2; }\n")
        status, versions, _ = flo.get(f"/api/work/{e}/versions")
        self.assertEqual([v["key"] for v in versions], [second, first])
        self.assertEqual(flo.get(f"/api/versions/{first}")[1]["source"], "int main() { return 1; }\n")
        status, handed, _ = flo.post(f"/api/work/{e}/hand-in", {"version": first})
        self.assertEqual((status, handed["version"]), (200, first), handed)
        # A later save does not change what was handed in.
        self.save(flo, "int main() { return 3; }\n")
        work = flo.get(f"/api/work/{e}")[1]
        self.assertEqual(work["handed_in"], handed)
        self.assertEqual(work["source"], "int main() { return 3; }\n")
        rows = {r["student"]["name"]: r for r in self.teacher.get(f"/api/class/{e}")[1]}
        self.assertEqual(rows["Flo"]["handed_in"], handed)
        self.assertGreaterEqual(rows["Flo"]["last_saved"], handed["at"])
        self.assertIsNone(rows["Dora" if "Dora" in rows else "Ann"]["handed_in"])
        # A version of another exercise is not a hand-in of this one.
        status, other, _ = self.teacher.post("/api/exercises", {"title": "Squares"})
        elsewhere = self.save(flo, "int main() {}\n", exercise=other["key"])
        self.assertEqual(flo.post(f"/api/work/{e}/hand-in", {"version": elsewhere})[0], 404)

    def test_hand_in_of_the_text_itself(self):
        status, sheet, _ = self.teacher.post("/api/students", {"names": "Gus"})
        gus = self.server.client().sign_in(sheet[0]["address"])
        e = self.exercise
        saved = self.save(gus, "int main() { return 1; }\n")
        # A text not saved yet becomes a version, and that version is handed in.
        status, handed, _ = gus.post(f"/api/work/{e}/hand-in", {"source": "int main() { return 2; }\n"})
        self.assertEqual(status, 200, handed)
        self.assertGreater(handed["version"], saved)
        self.assertEqual(gus.get(f"/api/versions/{handed['version']}")[1]["source"], "int main() { return 2; }\n")
        work = gus.get(f"/api/work/{e}")[1]
        self.assertEqual((work["version"], work["handed_in"]), (handed["version"], handed))
        # The latest version's text again is that version: no copy of it.
        status, again, _ = gus.post(f"/api/work/{e}/hand-in", {"source": "int main() { return 2; }\n"})
        self.assertEqual((status, again["version"]), (200, handed["version"]), again)
        self.assertEqual(len(gus.get(f"/api/work/{e}/versions")[1]), 2)
        for body, expected in [({"source": "x" * (MAX_SOURCE + 1)}, 413), ({"source": 3}, 400), ({}, 400)]:
            with self.subTest(body=str(body)[:20]):
                self.assertEqual(gus.post(f"/api/work/{e}/hand-in", body)[0], expected)
        self.assertEqual(gus.get(f"/api/work/{e}")[1]["handed_in"], again)


    def test_versions_numbered_per_student_and_exercise(self):
        status, sheet, _ = self.teacher.post("/api/students", {"names": "Hal\nIvy"})
        hal, ivy = (self.server.client().sign_in(row["address"]) for row in sheet)
        e = self.exercise
        other = self.teacher.post("/api/exercises", {"title": "Lines"})[1]["key"]
        # Saves of two people and two exercises, interleaved: each counts its own from 1.
        numbers = {}
        for who, name, exercise in [(hal, "hal", e), (ivy, "ivy", e), (hal, "hal", other), (hal, "hal", e),
                                    (ivy, "ivy", e), (hal, "hal", other), (hal, "hal", e)]:
            status, body, _ = who.post(f"/api/work/{exercise}/save", {"source": f"// {name} {len(numbers)}\n"})
            self.assertEqual(status, 200, body)
            numbers.setdefault((name, exercise), []).append(body["number"])
            self.assertEqual(who.get(f"/api/versions/{body['version']}")[1]["number"], body["number"])
        self.assertEqual(numbers, {("hal", e): [1, 2, 3], ("ivy", e): [1, 2], ("hal", other): [1, 2]})
        self.assertEqual([v["number"] for v in hal.get(f"/api/work/{e}/versions")[1]], [3, 2, 1])
        self.assertEqual(hal.get(f"/api/work/{e}")[1]["number"], 3)
        # A hand-in says which, by number, to the student and in the teacher's table; a text
        # handed in becomes the next number.
        first = hal.get(f"/api/work/{e}/versions")[1][-1]
        status, handed, _ = hal.post(f"/api/work/{e}/hand-in", {"version": first["key"]})
        self.assertEqual((status, handed["number"]), (200, 1), handed)
        rows = {r["student"]["name"]: r for r in self.teacher.get(f"/api/class/{e}")[1]}
        self.assertEqual(rows["Hal"]["handed_in"]["number"], 1)
        status, handed, _ = ivy.post(f"/api/work/{e}/hand-in", {"source": "// Ivy's own\n"})
        self.assertEqual((status, handed["number"]), (200, 3), handed)
        self.assertEqual(ivy.get(f"/api/work/{e}")[1]["handed_in"]["number"], 3)

    def test_whether_a_source_compiled(self):
        need_web_library()
        status, sheet, _ = self.teacher.post("/api/students", {"names": "Jo"})
        jo = self.server.client().sign_in(sheet[0]["address"])
        bad = "int main() { return nothing; }\n"
        # Never run: not known.
        self.assertEqual(jo.post("/api/compiled", {"source": bad})[1], {"compiled": None})
        done = wait_done(jo, jo.post("/api/run", {"source": bad, "exercise": self.exercise})[1]["job"])
        self.assertFalse(done["compiled"])
        self.assertEqual(jo.post("/api/compiled", {"source": bad})[1], {"compiled": False})
        self.assertEqual(jo.post("/api/compiled", {"source": bad + " "})[1], {"compiled": None})
        for body, expected in [({"source": "x" * (MAX_SOURCE + 1)}, 413), ({}, 400)]:
            with self.subTest(body=str(body)[:20]):
                self.assertEqual(jo.post("/api/compiled", body)[0], expected)
        self.assertEqual(self.server.client().post("/api/compiled", {"source": bad}, token=False)[0], 401)

    def test_manual(self):
        status, page, r = self.server.client().get("/manual")
        self.assertEqual((status, r.getheader("Content-Type")), (200, "text/html; charset=utf-8"))
        page = page.decode()
        self.assertIn("<h2>Surfaces and pen</h2>", page)
        self.assertIn("gout &lt;&lt; move_to(10, 10)", page)  # the header's text, escaped
        self.assertNotIn("<genv", page)


    def test_z_the_request_log_after_the_cases(self):
        """Named to run last (unittest runs a class's cases by name): every request the cases
        made through Client has its line, and no secret they saw is in the log."""
        teacher_secret = self.server.teacher_address.rsplit("/", 1)[1]
        self.seen.secrets.add(teacher_secret)
        # A sign-in address with a query after it, and one mistyped: neither is logged whole.
        self.server.client().get(f"/signin/{teacher_secret}?again={teacher_secret}")
        self.server.client().get(f"/x/SignIn/{teacher_secret}")
        self.seen.requests[-1] = ("GET", "/x/SignIn/…", self.seen.requests[-1][2])
        expected = [r for r in self.seen.requests if r[2] not in REFUSED_AT_THE_DOOR]

        def logged():
            lines = [m.groups() for m in map(LOG_LINE.match, self.server.output().splitlines()) if m]
            return [(method, path, int(status)) for _, method, path, status, _ in lines]
        def missing():
            left = list(expected)
            for line in logged():
                if line in left:
                    left.remove(line)
            return left
        end = time.time() + 10
        while time.time() < end and missing():
            time.sleep(0.1)  # written by a thread of the server's own, a moment later
        self.assertEqual(missing(), [], "requests without their line in the log")
        output = self.server.output()
        for secret in self.seen.secrets - {""}:
            with self.subTest(secret=secret[:4] + "..."):
                self.assertGreater(len(secret), 8)
                self.assertNotIn(secret, output.replace(self.server.teacher_address, ""), "a secret in the log")
        # The server's own start message names the teacher's address: that line, and no other.
        self.assertEqual(output.count(teacher_secret), 1)


class VersionNumbers(unittest.TestCase):
    def test_an_earlier_store_numbers_its_versions_in_order(self):
        server, _, e, (ann, bob) = classroom(PROGRAM)
        try:
            saved = [(who, self.save(who, e, f"// {n}\n")) for n, who in enumerate([ann, bob, ann, ann, bob])]
            server.stop()
            # The store as an earlier server left it: versions without numbers.
            if server.postgres:
                server.postgres.psql("alter table versions drop column number",
                                     database=server.store.rsplit("/", 1)[1])
            else:
                server.update("drop index versions_listed")
                server.update("alter table versions drop column number")
            server.start()
            for who, expected in [(ann, [3, 2, 1]), (bob, [2, 1])]:
                versions = who.get(f"/api/work/{e}/versions")[1]
                self.assertEqual([v["number"] for v in versions], expected)
                self.assertEqual([v["key"] for v in versions], sorted((k for w, k in saved if w is who), reverse=True))
            self.assertEqual(ann.post(f"/api/work/{e}/save", {"source": "// next\n"})[1]["number"], 4)
        finally:
            server.stop()

    def save(self, who, e, source):
        status, body, _ = who.post(f"/api/work/{e}/save", {"source": source})
        self.assertEqual(status, 200, body)
        return body["version"]


class SavingBounds(unittest.TestCase):
    """What one person's saving may take: a pace of saves, and the versions of an exercise kept."""

    def test_saves_past_the_pace_are_refused_and_taken_again_after_the_wait(self):
        # Five in ten seconds: the sixth of a quick run is refused for two seconds, unless the
        # machine took longer than that over the six.
        server, _, e, (ann, bob) = classroom(PROGRAM, extra=["--save-rate", "5/10"])
        try:
            for n in range(5):
                status, body, _ = ann.post(f"/api/work/{e}/save", {"source": f"// {n}\n"})
                self.assertEqual(status, 200, body)
            status, body, r = ann.post(f"/api/work/{e}/save", {"source": "// refused\n"})
            self.assertEqual(status, 429, body)
            self.assertIn("too many saves: at most 5 in 10 s", body["error"])
            wait = int(r.getheader("Retry-After"))
            self.assertIn(wait, (1, 2))
            self.assertEqual(ann.get(f"/api/work/{e}")[1]["source"], "// 4\n", "a refused save changes nothing")
            # Another person saves meanwhile.
            self.assertEqual(bob.post(f"/api/work/{e}/save", {"source": "// Bob's\n"})[0], 200)
            time.sleep(wait)
            status, body, _ = ann.post(f"/api/work/{e}/save", {"source": "// after the wait\n"})
            self.assertEqual(status, 200, body)
        finally:
            server.stop()

    def test_versions_past_32_mib_are_thinned_and_the_hand_in_kept(self):
        server, _, e, (ann,) = classroom(PROGRAM, names=("Ann",), extra=["--save-rate", "1000/1"])
        try:
            def save(n):
                source = f"// {n}\n"
                status, body, _ = ann.post(f"/api/work/{e}/save", {"source": source + "x" * (MAX_SOURCE - len(source))})
                self.assertEqual(status, 200, body)
                return body["version"]
            first, handed = save(0), save(1)
            self.assertEqual(ann.post(f"/api/work/{e}/hand-in", {"version": handed})[0], 200)
            newest = [save(n) for n in range(2, 2 + KEPT // MAX_SOURCE + 4)]
            versions = ann.get(f"/api/work/{e}/versions")[1]
            keys = [v["key"] for v in versions]
            self.assertLessEqual(sum(v["size"] for v in versions), KEPT)
            # Thinning renumbers nothing: each keeps the number of its save, the next save the next.
            self.assertEqual([v["number"] for v in versions],
                             list(range(2 + len(newest), 2 + len(newest) - len(keys) + 1, -1)) + [2])
            self.assertEqual(ann.post(f"/api/work/{e}/save", {"source": "// after"})[1]["number"], 3 + len(newest))
            self.assertEqual(keys[:len(keys) - 1], newest[::-1][:len(keys) - 1], "the newest are kept")
            self.assertEqual(keys[-1], handed)
            self.assertEqual(ann.get(f"/api/versions/{first}")[0], 404)
            self.assertTrue(ann.get(f"/api/versions/{handed}")[1]["source"].startswith("// 1\n"))
            self.assertEqual(ann.get(f"/api/work/{e}")[1]["handed_in"]["version"], handed)
        finally:
            server.stop()


class Projects(unittest.TestCase):
    """A student's work as a project (main.cpp and files beside it), an exercise's files, and what
    neither may hold: each refusal in plain words, with nothing of it stored."""

    PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4  # bytes kept as they are, never read by the server

    @classmethod
    def setUpClass(cls):
        cls.server, cls.teacher, cls.exercise, (cls.ann, cls.bob) = classroom(PROGRAM, extra=["--save-rate", "1000/1"])
        status, body, _ = cls.teacher.request("PUT", f"/api/exercises/{cls.exercise}", {
            "title": "Circles", "starting_code": "int main() {}\n",
            "files": [{"name": "apple.png", "data": base64.b64encode(cls.PNG).decode()},
                      {"name": "levels/1.txt", "data": base64.b64encode(b"3 4\n").decode()}],
            "starting_files": [{"name": "start.hpp", "text": "// given\n"}]})
        assert status == 200, body

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def work(self, who):
        return who.get(f"/api/work/{self.exercise}")[1]

    def test_an_exercise_lists_its_files_and_a_student_starts_with_its_sources(self):
        status, all, _ = self.ann.get("/api/exercises")
        e = next(x for x in all if x["key"] == self.exercise)
        self.assertEqual([(f["name"], f["size"], f["hash"]) for f in e["files"]],
                         [("apple.png", len(self.PNG), hashlib.sha256(self.PNG).hexdigest()), ("levels/1.txt", 4,
                                                                                            hashlib.sha256(b"3 4\n").hexdigest())])
        self.assertNotIn("starting_files", e, "a student reads the sources in their own work")
        self.assertEqual([(f["name"], f["text"]) for f in self.work(self.bob)["files"]], [("start.hpp", "// given\n")])
        # A form that leaves the files out keeps them.
        status, body, _ = self.teacher.request("PUT", f"/api/exercises/{self.exercise}",
                                               {"title": "Circles", "starting_code": "int main() {}\n"})
        self.assertEqual(status, 200, body)
        e = next(x for x in self.teacher.get("/api/exercises")[1] if x["key"] == self.exercise)
        self.assertEqual([f["name"] for f in e["files"]], ["apple.png", "levels/1.txt"])
        self.assertEqual([f["name"] for f in e["starting_files"]], ["start.hpp"])

    def test_a_project_saved_read_and_handed_in_whole(self):
        picture = b"GIF89a" + os.urandom(3000)
        files = [{"name": "sprite.hpp", "text": "struct sprite {};\n"},
                 {"name": "art/mine.gif", "data": base64.b64encode(picture).decode()}]
        status, saved, _ = self.ann.post(f"/api/work/{self.exercise}/save", {"source": "#include \"sprite.hpp\"\n", "files": files})
        self.assertEqual(status, 200, saved)
        self.assertEqual(saved["size"], len("#include \"sprite.hpp\"\n") + len("struct sprite {};\n") + len(picture))
        work = self.work(self.ann)
        self.assertEqual([(f["name"], f.get("text")) for f in work["files"]],
                         [("art/mine.gif", None), ("sprite.hpp", "struct sprite {};\n")])
        self.assertEqual([f["name"] for f in work["exercise_files"]], ["apple.png", "levels/1.txt"])
        version = self.ann.get(f"/api/versions/{saved['version']}")[1]
        self.assertEqual(version["files"], work["files"])
        # The picture again by its hash: a hand-in of the same project is the same version.
        again = [{"name": "sprite.hpp", "text": "struct sprite {};\n"},
                 {"name": "art/mine.gif", "hash": hashlib.sha256(picture).hexdigest()}]
        status, h, _ = self.ann.post(f"/api/work/{self.exercise}/hand-in", {"source": "#include \"sprite.hpp\"\n", "files": again})
        self.assertEqual((status, h["version"]), (200, saved["version"]), h)
        # Another's hash is no key to their file unless one has its bytes: Bob names a hash he made up.
        status, body, _ = self.bob.post(f"/api/work/{self.exercise}/save",
                                        {"source": "", "files": [{"name": "x.gif", "hash": "ab" * 32}]})
        self.assertEqual(status, 409, body)
        self.assertIn("no longer on the server", body["error"])

    def test_bad_files_are_refused_and_nothing_is_stored(self):
        ok = base64.b64encode(b"data").decode()
        many = [{"name": f"f{n}.txt", "data": ok} for n in range(65)]
        cases = [
            ("a file over 8 MiB", [{"name": "big.bin", "data": base64.b64encode(b"x" * ((8 << 20) + 1)).decode()}], 413, "8 MiB"),
            ("65 files", many, 413, "64 files"),
            ("..", [{"name": "../x.txt", "data": ok}], 400, ".."),
            (".. inside", [{"name": "a/../../x.txt", "data": ok}], 400, ".."),
            ("absolute", [{"name": "/etc/passwd", "data": ok}], 400, "relative"),
            ("NUL", [{"name": "a\u0000b", "data": ok}], 400, "control"),
            ("backslash", [{"name": "a\\b.txt", "data": ok}], 400, "backslash"),
            ("empty folder", [{"name": "a//b.txt", "data": ok}], 400, "empty"),
            ("name over 255 bytes", [{"name": "é" * 128 + ".txt", "data": ok}], 400, "255"),
            ("two of one name", [{"name": "x.txt", "data": ok}, {"name": "x.txt", "text": "y"}], 409, "two files"),
            ("main.cpp again", [{"name": "main.cpp", "text": "int main(){}"}], 409, "main.cpp"),
            ("a file of the exercise", [{"name": "apple.png", "data": ok}], 409, "file of the exercise"),
            ("a source named like one", [{"name": "levels/1.txt", "text": "x"}], 409, "file of the exercise"),
            ("a file and a folder of one name", [{"name": "art", "data": ok}, {"name": "art/x.png", "data": ok}], 409,
             "cannot also be a folder"),
            ("main.cpp as a folder", [{"name": "main.cpp/x.txt", "data": ok}], 409, "cannot also be a folder"),
            ("an exercise's file as a folder", [{"name": "apple.png/x.txt", "data": ok}], 409, "cannot also be a folder"),
            ("an exercise's folder as a file", [{"name": "levels", "data": ok}], 409, "cannot also be a folder"),
            ("not base64", [{"name": "x.bin", "data": "@@@"}], 400, "base64"),
            ("two kinds of bytes", [{"name": "x.bin", "data": ok, "text": "x"}], 400, "one of"),
            ("a source over 256 KiB", [{"name": "big.hpp", "text": "x" * (MAX_SOURCE + 1)}], 413, "256 KiB"),
        ]
        before = self.work(self.bob)
        for why, files, status, words in cases:
            for route in ("save", "hand-in"):
                with self.subTest(why, route=route):
                    got, body, _ = self.bob.post(f"/api/work/{self.exercise}/{route}", {"source": "// bob", "files": files})
                    self.assertEqual(got, status, body)
                    self.assertIn(words, body["error"])
        self.assertEqual(self.work(self.bob), before, "a refused save or hand-in stores nothing")
        # Bytes that are not UTF-8 in a name, as the body carries them.
        raw = b'{"source": "", "files": [{"name": "\xc3\x28.txt", "data": "ZGF0YQ=="}]}'
        self.assertEqual(self.bob.post(f"/api/work/{self.exercise}/save", raw=raw)[0], 400)
        # The 32 MiB of a project: one file of 8 MiB under four names is taken (its bytes are kept once,
        # but the project holds them four times), under five refused.
        eight = os.urandom(1 << 10) * (8 << 10)
        status, body, _ = self.bob.post(f"/api/work/{self.exercise}/save", {
            "source": "", "files": [{"name": "0.bin", "data": base64.b64encode(eight).decode()}]})
        self.assertEqual(status, 200, body)
        for n in (4, 5):
            status, body, _ = self.bob.post(f"/api/work/{self.exercise}/save", {
                "source": "", "files": [{"name": f"{k}.bin", "hash": hashlib.sha256(eight).hexdigest()} for k in range(n)]})
            self.assertEqual(status, 200 if n == 4 else 413, body)
        self.assertIn("32 MiB", body["error"])
        self.assertEqual(len(self.work(self.bob)["files"]), 4)
        self.assertEqual(self.bob.get(f"/api/work/{self.exercise}/versions")[1][0]["size"], 4 * (8 << 20))

    def test_a_file_is_kept_once_however_many_versions_name_it(self):
        if on_postgresql():
            self.skipTest("counted in the SQLite file")
        sprite = os.urandom(5 << 20)
        ref = {"name": "sprite.bmp", "hash": hashlib.sha256(sprite).hexdigest()}
        carl = self.server.client().sign_in(
            self.teacher.post("/api/students", {"names": "Carl\n"})[1][0]["address"])
        status, body, _ = carl.post(f"/api/work/{self.exercise}/save", {
            "source": "// 0", "files": [{"name": "sprite.bmp", "data": base64.b64encode(sprite).decode()}]})
        self.assertEqual(status, 200, body)
        for n in range(1, 40):
            self.assertEqual(carl.post(f"/api/work/{self.exercise}/save", {"source": f"// {n}", "files": [ref]})[0], 200)
        db = sqlite3.connect(os.path.join(self.server.data, "classroom.sqlite"))
        try:
            count, size = db.execute("select count(*), sum(size) from blobs where hash = ?", (ref["hash"],)).fetchone()
            self.assertEqual((count, size), (1, 5 << 20))
            self.assertEqual(db.execute("select count(*) from version_files where hash = ?", (ref["hash"],)).fetchone()[0], 40)
        finally:
            db.close()
        self.assertLess(os.path.getsize(os.path.join(self.server.data, "classroom.sqlite")), 40 << 20)
        # Saved without it, and its versions thinned away, it is forgotten with the last.
        carl.post(f"/api/work/{self.exercise}/save", {"source": "// without"})

    def test_check_is_refused_where_there_is_nothing_to_check_against(self):
        # The exercise has no script: Check is off for its students, and says why.
        self.assertFalse(self.work(self.ann)["check"])
        status, body, _ = self.ann.post(f"/api/work/{self.exercise}/check", {"source": "int main() {}"})
        self.assertEqual(status, 409, body)
        status, body, _ = self.teacher.post("/api/exercises", {"title": "Off", "script": "shot a.bmp\n",
                                                               "solution": "int main() {}", "check": False})
        self.assertEqual(status, 200, body)
        self.assertFalse(self.work_on(body["key"])["check"])
        status, body, _ = self.ann.post(f"/api/work/{body['key']}/check", {"source": "int main() {}"})
        self.assertEqual(status, 409, body)
        self.assertIn("turned Check off", body["error"])

    def work_on(self, exercise):
        return self.ann.get(f"/api/work/{exercise}")[1]


class EarlierStore(unittest.TestCase):
    """A data folder of the server as it was before projects (fixtures/store_before_projects.sqlite.gz:
    a teacher, an exercise with a script, Ann's two versions and hand-in, Bob's hand-in, Éva removed,
    Ann's Run, the class's name and a grading, its compiled pages and sessions left out) opens in this one,
    upgraded in place, with all of it there."""

    @unittest.skipIf(on_postgresql(), "the fixture is a SQLite store")
    def test_everything_is_there_after_the_upgrade(self):
        data = tempfile.mkdtemp(prefix="classroom-earlier-")
        self.addCleanup(shutil.rmtree, data, True)
        with gzip.open(os.path.join(os.path.dirname(__file__), "fixtures", "store_before_projects.sqlite.gz")) as f, \
                open(os.path.join(data, "classroom.sqlite"), "wb") as out:
            shutil.copyfileobj(f, out)
        server = Server(PROGRAM, data=data).start("--new-teacher-link")
        try:
            teacher = server.client().sign_in(server.teacher_address)
            [e] = teacher.get("/api/exercises")[1]
            self.assertEqual((e["title"], e["text"], e["files"], e["check"]), ("Boxes", "Draw a **red** box.", [], True))
            self.assertEqual([(s["name"], s["removed"]) for s in teacher.get("/api/students")[1]],
                             [("Ann", False), ("Bob", False), ("Éva", True)])
            self.assertEqual(teacher.get("/api/class-name")[1]["name"], "9.B")
            rows = {r["student"]["name"]: r for r in teacher.get(f"/api/class/{e['key']}")[1]}
            self.assertEqual((rows["Ann"]["handed_in"]["number"], rows["Ann"]["last_run"]["words"]), (2, "compiled"))
            self.assertEqual(rows["Bob"]["handed_in"]["number"], 1)
            ann = rows["Ann"]["student"]["key"]
            versions = teacher.get(f"/api/work/{e['key']}/versions?student={ann}")[1]
            self.assertEqual([v["number"] for v in versions], [2, 1])
            first = teacher.get(f"/api/versions/{versions[1]['key']}")[1]
            self.assertIn("move_to(30, 10)", first["source"])
            self.assertEqual(first["files"], [])
            graded = teacher.get(f"/api/grading/{e['key']}")[1]
            self.assertEqual([(r["student"]["name"], r["pictures_words"]) for r in graded["rows"]],
                             [("Ann", "pictures equal"), ("Bob", "a.bmp: 400 pixels differ")])
            status, csv_bytes, _ = teacher.get(f"/api/grading/{e['key']}/results.csv")
            self.assertEqual(status, 200)
            # The upgraded store takes a project at once.
            status, body, _ = teacher.post(f"/api/work/{e['key']}/save", {
                "source": "int main() {}", "files": [{"name": "a.txt", "data": base64.b64encode(b"a").decode()}]})
            self.assertEqual(status, 200, body)
        finally:
            server.stop()
        db = sqlite3.connect(os.path.join(data, "classroom.sqlite"))
        try:
            self.assertEqual(db.execute("pragma user_version").fetchone()[0], 1)
        finally:
            db.close()

    def test_a_store_of_a_later_server_is_refused_in_one_line(self):
        if on_postgresql():
            self.skipTest("the store's own test refuses a later PostgreSQL store")
        data = tempfile.mkdtemp(prefix="classroom-later-")
        self.addCleanup(shutil.rmtree, data, True)
        Server(PROGRAM, data=data).start().stop()
        db = sqlite3.connect(os.path.join(data, "classroom.sqlite"))
        db.execute("pragma user_version = 7")
        db.close()
        r = subprocess.run([PROGRAM, "--listen", f"127.0.0.1:{free_port()}", "--data", data], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 1)
        lines = r.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn("was made by a newer genv-classroom (its tables are of version 7, this one knows up to 1)",
                      lines[0])


class Backup(unittest.TestCase):
    @unittest.skipIf(on_postgresql(), "a PostgreSQL store is backed up with pg_dump")
    def test_a_backup_during_a_burst_of_saves_has_every_save_acknowledged_before_it(self):
        server, teacher, e, students = classroom(PROGRAM, names=("Ann", "Bob", "Cid"), extra=["--save-rate", "100000/1"])
        acknowledged, lock, stop = {}, threading.Lock(), threading.Event()

        def type_away(who):
            n = 0
            while not stop.is_set():
                n += 1
                source = f"// {who.me['name']} {n}\n"
                status, body, _ = who.post(f"/api/work/{e}/save", {"source": source})
                if status == 200:
                    with lock:
                        acknowledged[body["version"]] = source
        threads = [threading.Thread(target=type_away, args=(s,)) for s in students]
        backup = os.path.join(tempfile.mkdtemp(prefix="classroom-backup-"), "copy.sqlite")
        self.addCleanup(shutil.rmtree, os.path.dirname(backup), True)
        try:
            for t in threads:
                t.start()
            time.sleep(0.5)
            with lock:
                before = dict(acknowledged)
            r = subprocess.run([PROGRAM, "--backup", backup, "--data", server.data], capture_output=True, text=True,
                               timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("backed up to", r.stdout)
            time.sleep(0.2)
        finally:
            stop.set()
            for t in threads:
                t.join()
            server.stop()
        self.assertGreater(len(acknowledged), len(before), "the saves went on during the backup")
        self.assertFalse(os.path.exists(backup + ".partial"))
        # Restored: the copy is the store of a new data folder.
        restored = tempfile.mkdtemp(prefix="classroom-restored-")
        self.addCleanup(shutil.rmtree, restored, True)
        shutil.copy(backup, os.path.join(restored, "classroom.sqlite"))
        again = Server(PROGRAM, data=restored).start("--new-teacher-link")
        try:
            teacher = again.client().sign_in(again.teacher_address)
            for version, source in before.items():
                status, body, _ = teacher.get(f"/api/versions/{version}")
                self.assertEqual((status, body.get("source")), (200, source), version)
        finally:
            again.stop()
        # A PostgreSQL store is not copied by this: it says what does.
        r = subprocess.run([PROGRAM, "--backup", backup, "--store", "postgresql://nobody@127.0.0.1:1/none"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn("pg_dump", r.stderr)


class TeacherAddress(unittest.TestCase):
    def test_kept_across_starts_and_replaced_on_request(self):
        server = Server(PROGRAM).start()
        try:
            first = server.teacher_address
            server.stop()
            server.start()
            self.assertIsNone(server.teacher_address)  # printed at the first start only
            signed_in = server.client().sign_in(first)
            server.stop()
            server.start("--new-teacher-link")
            self.assertEqual(signed_in.get("/api/me")[0], 401)
            self.assertNotEqual(server.teacher_address, first)
            status, _, _ = server.client().post("/api/signin", {"secret": first.rsplit("/", 1)[1]})
            self.assertEqual(status, 403)
            self.assertEqual(server.client().sign_in(server.teacher_address).me["role"], "teacher")
        finally:
            server.stop()


class StoreOutOfReach(unittest.TestCase):
    def test_answered_503_and_the_server_goes_on(self):
        server, _, exercise, (ann, _) = classroom(PROGRAM)
        try:
            if server.postgres:
                # The database is stopped.
                server.postgres.stop()
                try:
                    status, body, r = ann.post(f"/api/work/{exercise}/save", {"source": "locked out"})
                finally:
                    server.postgres.start()
            else:
                # Another holds the database's write lock longer than the server waits for it.
                held = sqlite3.connect(os.path.join(server.data, "classroom.sqlite"), isolation_level=None, timeout=10)
                try:
                    held.execute("begin exclusive")
                    status, body, r = ann.post(f"/api/work/{exercise}/save", {"source": "locked out"})
                finally:
                    held.close()
            self.assertEqual(status, 503, body)
            self.assertIn("cannot reach its store", body["error"])
            self.assertEqual(r.getheader("Retry-After"), "2")
            status, body, _ = ann.post(f"/api/work/{exercise}/save", {"source": "reached again"})
            self.assertEqual(status, 200, body)
            self.assertEqual(ann.get(f"/api/work/{exercise}")[1]["source"], "reached again")
        finally:
            server.stop()


class FullDisk(unittest.TestCase):
    def test_a_save_refused_with_a_message_and_the_rest_kept(self):
        if on_postgresql():
            self.skipTest("PostgreSQL keeps the store on its own disk, out of the server's file limit")
        server = Server(PROGRAM, file_size=400_000).start()
        try:
            teacher = server.client().sign_in(server.teacher_address)
            e = teacher.post("/api/exercises", {"title": "Big"})[1]["key"]
            kept = {}
            for i in range(100):
                source = f"// {i}\n" + "x" * 20000
                status, body, _ = teacher.post(f"/api/work/{e}/save", {"source": source})
                if status != 200:
                    break
                kept[body["version"]] = source
            self.assertEqual(status, 507, body)
            self.assertIn("could not store", body["error"])
            self.assertTrue(kept)
            # With room again the server goes on, and keeps what it acknowledged.
            server.room_again()
            status, body, _ = teacher.post(f"/api/work/{e}/save", {"source": "after"})
            self.assertEqual(status, 200, body)
            kept[body["version"]] = "after"
            server.stop()
            server.start()
            for version, source in kept.items():
                self.assertEqual(teacher.get(f"/api/versions/{version}")[1]["source"], source)
            self.assertEqual(len(teacher.get(f"/api/work/{e}/versions")[1]), len(kept))
        finally:
            server.stop()


PUBLIC_URL = "http://classroom.school.test:8123"
CODE = re.compile(r"^[0-9A-HJKMNP-TV-Z]{5}-[0-9A-HJKMNP-TV-Z]{5}$")


def secret_of(address):
    return address.rsplit("/", 1)[1]


class ClassList(unittest.TestCase):
    """The teacher's class list: names kept apart, students removed and brought back, short
    codes, and the sheet with the address students type."""

    @classmethod
    def setUpClass(cls):
        cls.server, cls.teacher, cls.exercise, (cls.ann,) = classroom(
            PROGRAM, names=["Ann"], extra=["--public-url", PUBLIC_URL + "/"])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def add(self, names, **more):
        return self.teacher.post("/api/students", {"names": names, **more})

    def signs_in(self, secret):
        return self.server.client().post("/api/signin", {"secret": secret})[0]

    def row_of(self, key):
        rows = self.teacher.get(f"/api/class/{self.exercise}")[1]
        return next(r for r in rows if r["student"]["key"] == key)

    def test_codes_on_the_public_address_typed_in_any_form(self):
        status, added, _ = self.add("Kata")
        self.assertEqual(status, 200, added)
        kata = added[0]
        self.assertRegex(kata["code"], CODE)
        code = kata["code"].replace("-", "")
        self.assertEqual(kata["address"], PUBLIC_URL + "/signin/" + code)
        # A look-alike typed for a digit is read as the digit.
        alike = code.replace("0", "o").replace("1", "l")
        for typed in [code, kata["code"], kata["code"].lower(), " " + code[:3] + " " + code[3:] + " ", alike]:
            with self.subTest(typed):
                self.assertEqual(self.signs_in(typed), 200)
        for typed in [code[:9], code + "2", code[:9] + ("3" if code[9] != "3" else "4")]:
            with self.subTest(typed):
                self.assertEqual(self.signs_in(typed), 403)
        # The teacher's address stays 128 bits.
        self.assertRegex(secret_of(self.server.teacher_address), r"^[0-9a-f]{32}$")
        # The sign-in page opens by a code's link.
        status, _, r = self.server.client().get("/signin/" + code)
        self.assertEqual(status, 200)

    def test_an_older_address_of_32_hex_digits_keeps_working(self):
        status, added, _ = self.add("Lili")
        secret = "5f" * 16
        self.assertEqual(self.server.update("update people set sign_in = :v1 where key = :v2",
                                            hashlib.sha256(secret.encode()).hexdigest(), added[0]["key"]), 1)
        self.assertEqual(self.server.client().sign_in(PUBLIC_URL + "/signin/" + secret).me["name"], "Lili")

    def test_rename_remove_and_bring_back(self):
        status, added, _ = self.add("Hana")
        hana = self.server.client().sign_in(added[0]["address"])
        key = added[0]["key"]
        self.assertEqual(hana.post(f"/api/work/{self.exercise}/save", {"source": "int main() {}\n"})[0], 200)

        status, renamed, _ = self.teacher.request("PUT", f"/api/students/{key}", {"name": "  Hana Kiss "})
        self.assertEqual((status, renamed["name"]), (200, "Hana Kiss"), renamed)
        self.assertEqual(self.row_of(key)["student"]["name"], "Hana Kiss")
        for bad, want in [({"name": "  "}, 400), ({"name": "x" * 201}, 413), ({"name": "a\nb"}, 400), ({}, 400)]:
            with self.subTest(bad):
                self.assertEqual(self.teacher.request("PUT", f"/api/students/{key}", bad)[0], want)
        self.assertEqual(self.teacher.request("PUT", f"/api/students/{self.teacher.me['key']}", {"name": "X"})[0], 404)
        before = len(self.teacher.get("/api/students")[1])
        for names in ["x" * 300, "\n".join(f"Pupil {i}" for i in range(501))]:
            self.assertEqual(self.add(names)[0], 413)
        self.assertEqual(len(self.teacher.get("/api/students")[1]), before)
        self.assertEqual(hana.request("PUT", f"/api/students/{key}", {"name": "Me"})[0], 403)

        status, removed, _ = self.teacher.post(f"/api/students/{key}/remove", {})
        self.assertEqual((status, removed["removed"]), (200, True), removed)
        self.assertEqual(hana.get("/api/me")[0], 401)  # signed out
        self.assertEqual(self.signs_in(secret_of(added[0]["address"])), 403)
        # Their work stays, shown as removed; no sheet gives them a code.
        row = self.row_of(key)
        self.assertEqual((row["student"]["removed"], row["last_saved"] is not None), (True, True))
        status, sheet, _ = self.teacher.post("/api/sheet", {})
        self.assertNotIn(key, [s["key"] for s in sheet["students"]])
        self.assertEqual(self.teacher.post("/api/sheet", {"students": [key]})[0], 409)

        status, back, _ = self.teacher.post(f"/api/students/{key}/restore", {})
        self.assertEqual((status, back["removed"]), (200, False), back)
        self.assertEqual(self.server.client().sign_in(added[0]["address"]).me["name"], "Hana Kiss")
        self.assertEqual(self.teacher.post("/api/students/999999/remove", {})[0], 404)

    def test_a_name_again_is_refused_unless_it_is_another_student(self):
        self.assertEqual(self.add("Ivo")[0], 200)
        before = len(self.teacher.get("/api/students")[1])
        for names in ["Ivo", "Ödön\n  Ivo  \n", "Jan\nJan"]:
            with self.subTest(names):
                status, body, _ = self.add(names)
                self.assertEqual(status, 409, body)
                self.assertIn(body["duplicates"][0], ["Ivo", "Jan"])
        self.assertEqual(len(self.teacher.get("/api/students")[1]), before)  # no one added
        status, added, _ = self.add("Ivo", duplicates=True)
        self.assertEqual(status, 200, added)
        self.assertEqual(added[0]["label"], "Ivo (2)")
        # The class table and the students' list tell the two apart.
        labels = {s["key"]: s["label"] for s in self.teacher.get("/api/students")[1]}
        self.assertEqual(sorted(v for v in labels.values() if v.startswith("Ivo")), ["Ivo", "Ivo (2)"])
        self.assertEqual(self.row_of(added[0]["key"])["student"]["label"], "Ivo (2)")

    def test_the_sheet_makes_new_codes_with_the_class_name_and_public_address(self):
        self.assertEqual(self.teacher.request("PUT", "/api/class-name", {"name": "5.B Informatics"})[0], 200)
        status, added, _ = self.add("Mara\nNoel")
        mara, noel = added
        status, sheet, _ = self.teacher.post("/api/sheet", {"students": [mara["key"]]})
        self.assertEqual(status, 200, sheet)
        self.assertEqual((sheet["name"], sheet["site"], sheet["only_this_computer"]),
                         ("5.B Informatics", PUBLIC_URL, False))
        self.assertEqual([s["key"] for s in sheet["students"]], [mara["key"]])
        fresh = sheet["students"][0]
        self.assertTrue(fresh["address"].startswith(PUBLIC_URL + "/signin/"))
        # The old code ends; the new one and Noel's untouched one work.
        self.assertEqual(self.signs_in(secret_of(mara["address"])), 403)
        self.assertEqual(self.signs_in(fresh["code"]), 200)
        self.assertEqual(self.signs_in(noel["code"]), 200)
        status, everyone, _ = self.teacher.post("/api/sheet", {})
        self.assertIn(noel["key"], [s["key"] for s in everyone["students"]])
        self.assertEqual(self.signs_in(noel["code"]), 403)
        noel_now = next(s for s in everyone["students"] if s["key"] == noel["key"])
        self.assertEqual(self.server.client().sign_in(noel_now["address"]).post("/api/sheet", {})[0], 403)

    def test_a_server_on_loopback_says_its_sheet_works_only_here(self):
        server = Server(PROGRAM).start()
        try:
            teacher = server.client().sign_in(server.teacher_address)
            info = teacher.get("/api/class-name")[1]
            self.assertEqual((info["site"], info["only_this_computer"]), (f"http://127.0.0.1:{server.port}", True))
            status, added, _ = teacher.post("/api/students", {"names": "Olga"})
            self.assertTrue(added[0]["address"].startswith(f"http://127.0.0.1:{server.port}/signin/"))
        finally:
            server.stop()


class SignInLimit(unittest.TestCase):
    """Failed sign-ins are limited per client (here 3 in 2 s), then refused with 429 until the
    window ends; a proxy's forwarded address counts only from a proxy of ours."""

    def locked(self, server, code, headers=None, window=2):
        c = server.client()
        for _ in range(3):
            self.assertEqual(c.post("/api/signin", {"secret": "ZZZZZZZZZZ"}, headers=headers)[0], 403)
        status, body, r = c.post("/api/signin", {"secret": code}, headers=headers)
        self.assertEqual(status, 429, body)
        self.assertIn("wait", body["error"])
        self.assertTrue(1 <= int(r.getheader("Retry-After")) <= window)

    def test_too_many_failures_wait_for_the_window(self):
        server, teacher, _, (ann,) = classroom(PROGRAM, names=["Ann"], extra=["--sign-in-rate", "3/2"])
        try:
            code = teacher.post(f"/api/students/{ann.me['key']}/new-address")[1]["code"]
            self.locked(server, code)
            # A forwarded address from a client that is no proxy of ours changes nothing.
            status, _, _ = server.client().post("/api/signin", {"secret": code}, headers={"X-Forwarded-For": "10.1.1.1"})
            self.assertEqual(status, 429)
            time.sleep(2.1)
            self.assertEqual(server.client().post("/api/signin", {"secret": code})[0], 200)
        finally:
            server.stop()

    def test_behind_a_proxy_each_forwarded_client_counts_alone(self):
        server, teacher, _, (ann,) = classroom(PROGRAM, names=["Ann"],
                                               extra=["--sign-in-rate", "3/60", "--behind-proxy", "127.0.0.1"])
        try:
            code = teacher.post(f"/api/students/{ann.me['key']}/new-address")[1]["code"]
            self.locked(server, code, {"X-Forwarded-For": "10.0.0.1"}, window=60)
            ok = server.client().post("/api/signin", {"secret": code}, headers={"X-Forwarded-For": "10.0.0.2"})
            self.assertEqual(ok[0], 200)
            # The address the proxy saw is the last: one a client wrote before it is not believed.
            spoofed = server.client().post("/api/signin", {"secret": code},
                                           headers={"X-Forwarded-For": "10.0.0.2, 10.0.0.1"})
            self.assertEqual(spoofed[0], 429)
        finally:
            server.stop()


if __name__ == "__main__":
    main()
