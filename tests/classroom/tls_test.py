"""The classroom over HTTPS (--tls-cert, --tls-key), and behind a proxy that speaks HTTPS for it
(--behind-proxy with X-Forwarded-Proto and X-Forwarded-Host), with a certificate authority of the
test's own made by openssl."""
import http.client
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import unittest

from server import Server, main, skip_or_fail

PROGRAM = os.environ["CLASSROOM_SERVER"]


def make_certificates(folder):
    """A certificate authority and a server certificate it signed for 127.0.0.1: (ca, cert, key)."""
    if not shutil.which("openssl"):
        skip_or_fail("no openssl to make the test's certificates")
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca-key.pem")
    cert, key, request = (os.path.join(folder, n) for n in ("cert.pem", "key.pem", "request.pem"))
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True, timeout=30)  # noqa: E731
    run("req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=classroom test CA")
    run("req", *curve, "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1")
    extensions = os.path.join(folder, "extensions")
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run("x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
        "-extfile", extensions)
    return ca, cert, key


def exchange(port, method, path, body=None, headers=None, context=None):
    """One request, over HTTPS when given a context: (status, parsed body, response)."""
    if context:
        c = http.client.HTTPSConnection("127.0.0.1", port, timeout=30, context=context)
    else:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    h = {"Host": f"127.0.0.1:{port}"}
    h.update(headers or {})
    data = json.dumps(body).encode() if body is not None else None
    if data is not None:
        h["Content-Type"] = "application/json"
    try:
        c.request(method, path, body=data, headers=h)
        r = c.getresponse()
        content = r.read()
        try:
            content = json.loads(content)
        except ValueError:
            pass
        return r.status, content, r
    finally:
        c.close()


class Signed:
    """A signed-in person: its cookie and token, for the requests after."""

    def __init__(self, port, address, context=None, headers=None):
        self.port, self.context, self.headers = port, context, dict(headers or {})
        status, body, r = exchange(port, "POST", "/api/signin", {"secret": address.rsplit("/", 1)[1]},
                                   self.headers, context)
        assert status == 200, (status, body)
        self.set_cookie = r.getheader("Set-Cookie")
        self.headers.update({"Cookie": self.set_cookie.split(";")[0], "X-CSRF-Token": body["csrf"]})

    def request(self, method, path, body=None):
        return exchange(self.port, method, path, body, self.headers, self.context)


def attributes(set_cookie):
    return [a.strip().lower() for a in set_cookie.split(";")[1:]]


class Https(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="classroom-tls-")
        ca, cert, key = make_certificates(cls.folder)
        cls.context = ssl.create_default_context(cafile=ca)
        cls.server = Server(PROGRAM).start("--tls-cert", cert, "--tls-key", key)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.folder, True)

    def test_sign_in_over_https(self):
        port = self.server.port
        self.assertTrue(self.server.teacher_address.startswith(f"https://127.0.0.1:{port}/signin/"),
                        self.server.teacher_address)
        teacher = Signed(port, self.server.teacher_address, self.context)
        self.assertIn("secure", attributes(teacher.set_cookie))
        status, page, r = teacher.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertEqual(r.getheader("Strict-Transport-Security"), "max-age=31536000")
        status, sheet, r = teacher.request("POST", "/api/students", {"names": "Ann\n"})
        self.assertEqual(status, 200, sheet)
        self.assertEqual(r.getheader("Strict-Transport-Security"), "max-age=31536000")
        self.assertTrue(sheet[0]["address"].startswith(f"https://127.0.0.1:{port}/signin/"), sheet)
        student = Signed(port, sheet[0]["address"], self.context)
        status, me, _ = student.request("GET", "/api/me")
        self.assertEqual((status, me["name"]), (200, "Ann"))
        # A page of the plain address is another origin: its changes are refused.
        status, _, _ = exchange(port, "POST", "/api/signout", None,
                                dict(student.headers, Origin=f"http://127.0.0.1:{port}"), self.context)
        self.assertEqual(status, 403)
        status, _, _ = exchange(port, "POST", "/api/signout", None,
                                dict(student.headers, Origin=f"https://127.0.0.1:{port}"), self.context)
        self.assertEqual(status, 200)

    def test_plain_http_is_refused_in_plain_words(self):
        student = Signed(self.server.port, self.server.teacher_address, self.context)
        status, sheet, _ = student.request("POST", "/api/students", {"names": "Bob\n"})
        self.assertEqual(status, 200, sheet)
        secret = sheet[0]["address"].rsplit("/", 1)[1]
        status, body, r = exchange(self.server.port, "POST", "/api/signin", {"secret": secret})
        self.assertEqual(status, 400)
        self.assertIn("HTTPS", body["error"])
        self.assertIsNone(r.getheader("Set-Cookie"))

    def test_a_client_that_never_finishes_its_handshake_is_dropped(self):
        # The head's deadline (10 s) covers the handshake: its connection is closed, and the
        # server goes on serving others meanwhile.
        import socket
        import time
        stalled = socket.create_connection(("127.0.0.1", self.server.port))
        stalled.sendall(b"\x16\x03\x01")  # a handshake record begun, never ended
        start = time.time()
        status, _, _ = exchange(self.server.port, "GET", "/", context=self.context)
        self.assertEqual(status, 200)
        stalled.settimeout(20)
        self.assertEqual(stalled.recv(100), b"")
        self.assertLess(time.time() - start, 15)
        stalled.close()


class Forwarded(unittest.TestCase):
    """X-Forwarded-Proto and -Host believed from the proxies named only."""

    def test_forwarded_headers(self):
        forged = {"X-Forwarded-Proto": "https", "X-Forwarded-Host": "classroom.example"}
        cases = [  # --behind-proxy, whether the proxy is the test's own address (127.0.0.1)
            ("10.9.9.9", False),
            ("127.0.0.1", True),
        ]
        for proxies, believed in cases:
            with self.subTest(proxies=proxies):
                server = Server(PROGRAM).start("--behind-proxy", proxies)
                try:
                    port = server.port
                    teacher = Signed(port, server.teacher_address, headers=forged)
                    self.assertEqual("secure" in attributes(teacher.set_cookie), believed, teacher.set_cookie)
                    status, sheet, r = teacher.request("POST", "/api/students", {"names": "Ann\n"})
                    self.assertEqual(status, 200, sheet)
                    site = "https://classroom.example" if believed else f"http://127.0.0.1:{port}"
                    self.assertTrue(sheet[0]["address"].startswith(site + "/signin/"), sheet)
                    self.assertEqual(r.getheader("Strict-Transport-Security") is not None, believed)
                    # The origin a change must come from is the one the browser used.
                    origin = "https://classroom.example" if believed else f"http://127.0.0.1:{port}"
                    status, _, _ = teacher.request("GET", "/api/me")
                    self.assertEqual(status, 200)
                    for o, allowed in ((origin, True), ("https://elsewhere.example", False)):
                        status, body, _ = exchange(port, "POST", "/api/students", {"names": "Cy\n"},
                                                   dict(teacher.headers, Origin=o))
                        self.assertEqual(status == 200, allowed, (o, status, body))
                finally:
                    server.stop()


if __name__ == "__main__":
    main()
