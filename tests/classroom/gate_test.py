"""The classroom's front door under an outsider's requests: floods of body and
headers refused with little memory, a thousand slow, silent or non-reading
connections beside a client that is still answered, half-closed and pipelined
requests. The server's bounds are those of classroom/gate.hpp."""
import os
import re
import resource
import socket
import statistics
import threading
import time
import unittest

from cluster import HAProxy
from server import Server, main

PROGRAM = os.environ["CLASSROOM_SERVER"]
HEAD_SECONDS = 10  # gate_limits::head_seconds
PER_ADDRESS = 256  # gate_limits::connections_per_address
MiB = 1 << 20


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for the server")


class Sampler:
    """The server's largest resident size while a block runs."""

    def __init__(self, pid):
        self.pid, self.peak, self.running = pid, 0, True
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while self.running:
            self.peak = max(self.peak, rss_kib(self.pid))
            time.sleep(0.02)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.running = False
        self.thread.join()
        self.peak = max(self.peak, rss_kib(self.pid))


def connect(port, source="127.0.0.1", timeout=5, receive_buffer=None):
    s = socket.socket()
    s.settimeout(timeout)
    if receive_buffer:
        # Set before connecting, so that the window it offers stays this small.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def answer_of(s, limit=1 << 16):
    """What the server answers before it closes (or the first limit bytes)."""
    data = b""
    try:
        while len(data) < limit:
            piece = s.recv(limit)
            if not piece:
                break
            data += piece
    except (ConnectionResetError, socket.timeout):
        pass
    return data


class Gate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 4096:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
        # HAProxy reaches it from 127.0.0.1, which is the proxy's alone.
        cls.server = Server(PROGRAM, extra=["--behind-proxy", "127.0.0.1"]).start()
        cls.port = cls.server.port
        # The cluster's HAProxy, on its own configuration, in front of this one server.
        cls.haproxy = HAProxy([cls.port])

    @classmethod
    def tearDownClass(cls):
        cls.haproxy.stop()
        cls.server.stop()

    def tearDown(self):
        self.assertTrue(self.server.alive(), "the server ended")

    def flood(self, head, piece, total):
        """Sends head, then piece until total bytes or until the server stops taking them;
        returns how much went and what the server answered."""
        s = connect(self.port, timeout=10)
        sent = 0
        # Read meanwhile: a server that closes on a sender resets the connection, and an
        # answer not read by then is lost.
        answer = []
        reader = threading.Thread(target=lambda: answer.append(answer_of(s)), daemon=True)
        reader.start()
        try:
            s.sendall(head)
            while sent < total:
                s.sendall(piece)
                sent += len(piece)
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            pass
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        reader.join(20)
        s.close()
        return sent, answer[0] if answer else b""

    def test_floods_are_refused_as_they_pass_the_bound(self):
        chunk = b"%x\r\n" % (MiB // 16) + b"a" * (MiB // 16) + b"\r\n"
        header = b"X-Filler: " + b"h" * 1014 + b"\r\n"
        cases = [
            # what, head, the piece repeated, how much would go, the answer's status (None: closed unanswered)
            ("a chunked body of 1.5 GiB", b"POST /api/signin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
             chunk, 3 << 29, b"413"),
            ("a body of 1.5 GiB without a length", b"POST /api/signin HTTP/1.1\r\nHost: x\r\n\r\n",
             b"b" * MiB, 3 << 29, b"400"),
            ("1 GiB of headers", b"GET / HTTP/1.1\r\nHost: x\r\n", header, 1 << 30, b"431"),
            ("a body that claims 2 GiB", b"POST /api/signin HTTP/1.1\r\nHost: x\r\nContent-Length: 2147483648\r\n\r\n",
             b"c" * MiB, 3 << 29, b"413"),
        ]
        for what, head, piece, total, status in cases:
            with self.subTest(what):
                before = rss_kib(self.server.process.pid)
                with Sampler(self.server.process.pid) as rss:
                    sent, answer = self.flood(head, piece, total)
                self.figure(f"{what}: {status.decode()} after {sent / MiB:.0f} MiB sent, the server grew by "
                            f"{(rss.peak - before) / 1024:.1f} MiB")
                self.assertTrue(answer.startswith(b"HTTP/1.1 " + status), answer[:200])
                self.assertLess(sent, 64 * MiB, "the server read on long past its bound")
                self.assertLessEqual(rss.peak - before, 16 * 1024, f"{what}: the server grew by {rss.peak - before} KiB")

    def test_each_bound_of_a_request(self):
        def request(head_lines, body=b""):
            return b"\r\n".join([b"GET /api/me HTTP/1.1", b"Host: x", *head_lines]) + b"\r\n\r\n" + body

        cases = [
            ("64 headers pass", request([b"X-%d: v" % i for i in range(63)]), b"401"),
            ("65 headers", request([b"X-%d: v" % i for i in range(64)]), b"431"),
            ("an address of 8 KiB passes", b"GET /" + b"a" * 8000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", b"404"),
            ("an address of 9 KiB", b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", b"414"),
            ("a folded header", request([b"X-A: v", b" folded"]), b"400"),
            ("a length and chunks", request([b"Content-Length: 3", b"Transfer-Encoding: chunked"]), b"400"),
            ("two lengths that differ", request([b"Content-Length: 1", b"Content-Length: 2"]), b"400"),
            ("an encoding other than chunks", request([b"Transfer-Encoding: gzip"]), b"501"),
            ("HTTP/2 in plain words", b"GET / HTTP/2.0\r\nHost: x\r\n\r\n", b"505"),
            ("a chunk that runs past its size",
             b"POST /api/signin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", b"400"),
            ("a chunked sign-in, whole",
             b"POST /api/signin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"4\r\n{\"se\r\n11;ext=1\r\ncret\": \"0000000\"}\r\n0\r\nX-Trailer: t\r\n\r\n", b"403"),
        ]
        for what, raw, status in cases:
            with self.subTest(what):
                s = connect(self.port)
                s.sendall(raw)
                answer = answer_of(s, 256)
                s.close()
                self.assertTrue(answer.startswith(b"HTTP/1.1 " + status), answer[:200])

    def test_half_closed_pipelined_and_kept_alive(self):
        me = b"GET /api/me HTTP/1.1\r\nHost: x\r\n\r\n"
        # Asked, then the client's side closed: still answered.
        s = connect(self.port)
        s.sendall(me.replace(b"\r\n\r\n", b"\r\nConnection: keep-alive\r\n\r\n"))
        s.shutdown(socket.SHUT_WR)
        self.assertTrue(answer_of(s).startswith(b"HTTP/1.1 401"))
        s.close()
        # Three requests in one write: three answers, in order, on one connection.
        s = connect(self.port)
        s.sendall(me + b"GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n" + me.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n"))
        answers = answer_of(s)
        s.close()
        self.assertEqual(re.findall(rb"HTTP/1.1 (\d+)", answers), [b"401", b"404", b"401"], answers)
        # A body whose client waits for leave to send it.
        s = connect(self.port)
        body = b'{"secret": "' + b"0" * 32 + b'"}'
        s.sendall(b"POST /api/signin HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: %d\r\n\r\n" % len(body))
        self.assertTrue(s.recv(64).startswith(b"HTTP/1.1 100"))
        s.sendall(body)
        self.assertIn(b"HTTP/1.1 403", answer_of(s, 4096))
        s.close()

    def latencies(self, port, seconds, source):
        """Another client's requests, one after another for that long: each one's time."""
        times = []
        end = time.monotonic() + seconds
        while not times or time.monotonic() < end:
            start = time.monotonic()
            s = connect(port, source=source, timeout=15)
            s.sendall(b"GET /api/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            answer = answer_of(s, 256)
            s.close()
            self.assertTrue(answer.startswith(b"HTTP/1.1 401"), answer)
            times.append(time.monotonic() - start)
            time.sleep(0.05)
        return times

    def crowd(self, port, sources, each, kinds=3):
        """Connections from each source: a third silent, a third sending a byte a second,
        a third asking for the editor's script again and again and reading nothing (with
        kinds=2, half silent and half slow)."""
        crowd = []
        for source in sources:
            for i in range(each):
                kind = i % kinds
                try:
                    s = connect(port, source=source, timeout=5, receive_buffer=4096 if kind == 2 else None)
                except OSError:
                    continue  # past the bound for one address: closed by the server at once
                s.setblocking(False)
                if kind == 2:
                    try:
                        s.send(b"GET /editor.js HTTP/1.1\r\nHost: x\r\n\r\n" * 4)
                    except OSError:
                        pass
                crowd.append((kind, s))
        return crowd

    def trickle(self, crowd, stop):
        while not stop.is_set():
            for kind, s in crowd:
                if kind == 1:
                    try:
                        s.send(b"G")
                    except OSError:
                        pass
            stop.wait(1)

    def test_a_crowd_of_slow_connections_leaves_others_answered(self):
        fifty = [f"127.0.1.{i}" for i in range(1, 51)]
        # HAProxy takes the slow and the silent itself: they never reach the server. (It reads
        # large answers on for a client that does not, which is its own business, and a crowd
        # asking for them keeps the server too busy for HAProxy's health check on a slow build.)
        cases = [
            ("1,000 from one address", self.port, ["127.0.0.3"], 1000, "127.0.0.200", 3),
            ("1,000 from 50 addresses", self.port, fifty, 20, "127.0.0.200", 3),
            ("1,000 slow or silent from 50 addresses through HAProxy", self.haproxy.port, fifty, 20, "127.0.0.200", 2),
        ]
        for what, port, sources, each, other, kinds in cases:
            with self.subTest(what):
                crowd = self.crowd(port, sources, each, kinds)
                stop = threading.Event()
                trickler = threading.Thread(target=self.trickle, args=(crowd, stop), daemon=True)
                trickler.start()
                try:
                    # The crowd's first requests are real work (a third of them ask for a
                    # large script), done once the first of another's is answered at once:
                    # what is measured is the crowd held open afterwards.
                    settled = time.monotonic()
                    while min(self.latencies(port, 0, other)) > 0.2 and time.monotonic() < settled + 30:
                        pass
                    settled = time.monotonic() - settled
                    times = self.latencies(port, 4, other)
                    p95 = statistics.quantiles(times, n=20)[-1]
                    self.figure(f"{what}: the crowd's first requests done in {settled:.1f} s, then another "
                                f"client's p95 {p95 * 1000:.0f} ms over {len(times)} requests")
                    self.assertLessEqual(p95, 1.0, f"{what}: p95 {p95:.2f} s")
                    # The silent and the slow are closed when their head's time is up
                    # (the proxy's timeout for a request is the instance's).
                    time.sleep(max(0, HEAD_SECONDS + 1.5 - 4 - settled))
                    for kind, s in crowd:
                        if kind != 2:
                            s.setblocking(True)
                            s.settimeout(3)
                            answer = answer_of(s, 256)
                            self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1.1 408"), answer)
                finally:
                    stop.set()
                    trickler.join()
                    for _, s in crowd:
                        s.close()

    def test_one_address_holds_at_most_its_share(self):
        held = []
        try:
            for _ in range(PER_ADDRESS + 20):
                held.append(connect(self.port, source="127.0.2.1"))
            time.sleep(0.5)
            closed = 0
            for s in held:
                s.setblocking(False)
                try:
                    closed += s.recv(1) == b""
                except BlockingIOError:
                    pass
                except ConnectionResetError:
                    closed += 1
            self.assertEqual(closed, 20, "those past the bound are closed at once, the others kept")
        finally:
            for s in held:
                s.close()

    def figure(self, line):
        print(line, flush=True)


if __name__ == "__main__":
    main()
