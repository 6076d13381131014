"""A classroom server on 127.0.0.1 at a free port with a data folder of its own, and
a client that signs in by an address and speaks the JSON API as the pages do.
With CLASSROOM_STORE=postgresql in the environment each server keeps its store in a
database of its own on the test file's throwaway PostgreSQL (postgres.py); else in SQLite."""
import atexit
import collections
import http.client
import json
import os
import re
import shutil
import resource
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import sys
import unittest

# Headless Chromium over DevTools, for the suites that drive the pages (python3-websocket).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
try:
    from browser import B64, Browser, decode  # noqa: E402, F401
    no_browser = None
except ImportError as e:
    B64 = Browser = decode = None
    no_browser = "no python3-websocket: " + str(e)

# A grading's script, and a program per student for it: %d moves the box, so that each
# student's source differs and compiles, and the picture differs where the box does.
SCRIPT = "wait 100\nshot picture.bmp\n"
BOX = """#include <genv/graphics.hpp>
using namespace genv;
int main() {
    gout.open(120, 80);
    gout << color(255, 200, 0) << move_to(%d, 10) << box(50, 30) << refresh;
    event ev;
    while (gin >> ev && ev.keycode != key_escape) {}
}
"""

# genv's misuse on line 13: text streamed as it is, which genv's static_assert stops at compile time.
GENV_MISUSE = """#include <genv/graphics.hpp>

using namespace genv;

int main()
{
    gout.open(400, 400);
    int y = 5;
    gout << move_to(10, 10)
         << color(255, 255, 255);
    gout << box(10, 10);
    y = y + 1;
    gout << "y is " << y;
    gout << refresh;
}
"""


# The server's output kept, its last lines: it writes a line a request (its log), read on all
# along so that the pipe never fills and stops it.
OUTPUT_LINES = 100_000


def on_postgresql():
    return os.environ.get("CLASSROOM_STORE") == "postgresql"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, program, data=None, extra=(), file_size=None):
        self.program = program
        self.file_size = file_size  # a limit on the size of the files it writes: a disk that fills
        self.data = data or tempfile.mkdtemp(prefix="classroom-test-")
        if data is None:
            atexit.register(shutil.rmtree, self.data, True)
        self.port = free_port()
        self.extra = list(extra)
        self.process = None
        self.teacher_address = None
        self.postgres = None
        if on_postgresql():
            import postgres
            self.postgres = postgres.shared()
            self.store = self.postgres.new_database()
            self.extra += ["--store", self.store]

    def start(self, *options):
        self.teacher_address = None
        self.process = subprocess.Popen(
            [self.program, "--listen", f"127.0.0.1:{self.port}", "--data", self.data, *self.extra, *options],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, preexec_fn=self.limit_files)
        lines = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("the server ended at its start:\n" + "".join(lines))
            lines.append(line)
            m = re.search(r"(https?://\S+/signin/\S+)", line)
            if m:
                self.teacher_address = m.group(1)
            if "sign-in address" in line or m:
                break
        self.said = collections.deque(lines, maxlen=OUTPUT_LINES)
        self.reader = threading.Thread(target=lambda out, said: said.extend(out),
                                       args=(self.process.stdout, self.said), daemon=True)
        self.reader.start()
        return self

    def output(self):
        """What the server wrote so far (its last OUTPUT_LINES lines), standard output and error."""
        return "".join(list(self.said))

    def update(self, sql, *values):
        """Changes the server's store behind its back; values are given as :v1, :v2... in the
        SQL. The number of rows changed."""
        if self.postgres:
            named = {f"v{i + 1}": v for i, v in enumerate(values)}
            for name in named:
                sql = sql.replace(f":{name}", f":'{name}'")
            out = self.postgres.psql(f"with changed as ({sql} returning 1) select count(*) from changed",
                                     database=self.store.rsplit("/", 1)[1], **named)
            return int(out)
        db = sqlite3.connect(os.path.join(self.data, "classroom.sqlite"), timeout=30)
        try:
            with db:
                return db.execute(sql, {f"v{i + 1}": v for i, v in enumerate(values)}).rowcount
        finally:
            db.close()

    def limit_files(self):
        if self.file_size is not None:
            # A write past the limit fails as on a full disk, rather than ending the server.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (self.file_size, resource.RLIM_INFINITY))

    def disk_full(self):
        """No file the server writes grows any more, as on a full disk (started with a file_size)."""
        resource.prlimit(self.process.pid, resource.RLIMIT_FSIZE, (1, resource.RLIM_INFINITY))

    def room_again(self):
        """The full disk has room again."""
        resource.prlimit(self.process.pid, resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

    def kill(self, sig=signal.SIGKILL):
        self.process.send_signal(sig)
        self.process.wait(timeout=30)
        self.reader.join(timeout=30)
        self.process.stdout.close()

    def stop(self):
        """Stops the server as a terminal would, and fails if it does not stop."""
        if self.process and self.process.poll() is None:
            try:
                self.kill(signal.SIGTERM)
            except subprocess.TimeoutExpired:
                self.kill()
                raise AssertionError("the server did not stop on SIGTERM")

    def alive(self):
        return self.process.poll() is None

    def client(self):
        return Client(self.port)


class Client:
    def __init__(self, port):
        self.port = port
        self.cookie = None
        self.csrf = None
        self.me = None

    def request(self, method, path, body=None, headers=None, raw=None, token=True):
        h = {"Host": f"127.0.0.1:{self.port}"}
        if self.cookie:
            h["Cookie"] = self.cookie
        if token and self.csrf:
            h["X-CSRF-Token"] = self.csrf
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        if data is not None:
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            c.request(method, path, body=data, headers=h)
            r = c.getresponse()
            content = r.read()
            cookie = r.getheader("Set-Cookie")
            if cookie and cookie.startswith("genv_session="):
                self.cookie = cookie.split(";")[0]
            try:
                parsed = json.loads(content)
            except ValueError:
                parsed = content
            return r.status, parsed, r
        finally:
            c.close()

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def post(self, path, body=None, **kw):
        return self.request("POST", path, body, **kw)

    def sign_in(self, address):
        secret = address.rsplit("/", 1)[1]
        status, body, _ = self.post("/api/signin", {"secret": secret})
        assert status == 200, (status, body)
        self.csrf = body["csrf"]
        self.me = body
        return self


def skip_or_fail(why):
    """Skips the test for want of a tool; where every test must run (GENV_NO_SKIP), fails."""
    if os.environ.get("GENV_NO_SKIP"):
        raise AssertionError("here every test must run (GENV_NO_SKIP): " + why)
    raise unittest.SkipTest(why)


def need_web_library():
    """Skips the test when the web library that Runs compile against is missing (fails, where
    every test must run)."""
    lib = os.environ["GENV_WEB_LIB"]
    if not os.path.exists(os.path.join(lib, "libgenv.a")):
        skip_or_fail(f"no web library in {lib}: ./scripts/web.sh --lib builds it")


def need_browser():
    """Skips the test without headless Chromium's DevTools client (fails, where every test must run)."""
    if Browser is None:
        skip_or_fail(no_browser)


AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "classroom", "pages", "node_modules",
                   "axe-core", "axe.min.js")


def need_axe():
    """Skips the test without axe-core (fails, where every test must run)."""
    if not os.path.exists(AXE):
        skip_or_fail(f"no axe-core in {AXE}: the build's npm ci installs it")


def axe_faults(b):
    """axe-core's serious and critical findings on a browser's page as it is: [(rule, target, summary)]."""
    if not b.js("typeof axe !== 'undefined'"):
        with open(AXE) as f:
            b.js(f.read() + "; 0")
    return b.js("""axe.run(document, {resultTypes: ['violations']}).then((r) => r.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .flatMap((v) => v.nodes.map((n) => [v.id, n.target.join(' '), n.failureSummary.slice(0, 200)])))""")


def set_size(b, width, height):
    """A browser's window as a screen of width x height pixels shows it."""
    b.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=False)


def wait_done(client, job, limit=240):
    end = time.time() + limit
    while time.time() < end:
        status, body, _ = client.get(f"/api/run/{job}")
        assert status == 200, (status, body)
        if body["state"] == "done":
            return body
        time.sleep(0.2)
    raise AssertionError("the run did not finish")


def classroom(program, names=("Ann", "Bob"), **server_options):
    """A started server, its teacher signed in, an exercise and a class of students signed in."""
    server = Server(program, **server_options).start()
    teacher = server.client().sign_in(server.teacher_address)
    status, body, _ = teacher.post("/api/exercises", {"title": "Circles", "text": "Draw three circles.",
                                                      "starting_code": "int main() {}\n", "script": "",
                                                      "solution": "int main() { return 0; }\n"})
    assert status == 200, (status, body)
    exercise = body["key"]
    status, sheet, _ = teacher.post("/api/students", {"names": "\n".join(names) + "\n\n"})
    assert status == 200 and len(sheet) == len(names), (status, sheet)
    students = [server.client().sign_in(row["address"]) for row in sheet]
    return server, teacher, exercise, students


def main():
    """Runs the module's tests (or those named on the command line, as Class.test_name); a suite whose
    tests were all skipped ends with 77, ctest's skip."""
    import sys
    import unittest
    program = unittest.main(argv=sys.argv, verbosity=2, exit=False)
    r = program.result
    if not r.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if r.skipped and len(r.skipped) == r.testsRun else 0)
