"""Chromium signs in to the classroom over HTTPS, trusting the test's certificate by its key's hash."""
import base64
import hashlib
import os
import shutil
import ssl
import subprocess
import tempfile
import unittest

from server import Browser, Server, main, need_browser
from tls_test import PROGRAM, Signed, make_certificates


def spki_hash(cert):
    """The base64 SHA-256 of the certificate's public key, as Chromium names a key it trusts."""
    der = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-pubkey"], check=True, capture_output=True,
                         timeout=30).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=der, check=True,
                         capture_output=True, timeout=30).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


class HttpsInChromium(unittest.TestCase):
    def test_student_signs_in_over_https(self):
        need_browser()
        folder = tempfile.mkdtemp(prefix="classroom-tls-browser-")
        self.addCleanup(shutil.rmtree, folder, True)
        ca, cert, key = make_certificates(folder)
        server = Server(PROGRAM).start("--tls-cert", cert, "--tls-key", key)
        self.addCleanup(server.stop)
        teacher = Signed(server.port, server.teacher_address, ssl.create_default_context(cafile=ca))
        status, sheet, _ = teacher.request("POST", "/api/students", {"names": "Ann\n"})
        self.assertEqual(status, 200, sheet)
        address = sheet[0]["address"]
        self.assertTrue(address.startswith("https://"), address)
        b = Browser(args=["--ignore-certificate-errors-spki-list=" + spki_hash(cert)])
        self.addCleanup(b.close)
        b.open(address)
        b.wait_for("location.protocol === 'https:' && location.pathname === '/student' &&"
                   " document.readyState === 'complete' && !!document.getElementById('versions')",
                   "the student's page over HTTPS")
        me = b.js("fetch('/api/me').then((r) => r.json()).then((j) => j.name)")
        self.assertEqual(me, "Ann")


if __name__ == "__main__":
    main()
