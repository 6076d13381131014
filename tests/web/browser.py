"""Drives a page in headless Chromium over the DevTools protocol: load, run
JavaScript, press keys, click, read the canvas and take screenshots.

The pages are served from build-web/ on 127.0.0.1 by a server of this module.
"""
import base64
import functools
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request

import websocket  # python3-websocket


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """build-web/ over HTTP on 127.0.0.1, in a thread."""

    def __init__(self, root):
        handler = functools.partial(_QuietHandler, directory=root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **{".wasm": "application/wasm"})

    def log_message(self, *args):
        pass


# Kept by the page for the test: every frame's count and time (milliseconds
# since the page was opened), the time spent writing frames, copies of the
# first and the latest frame's RGBA bytes, taken where genv writes them, and a
# checksum of every frame's RGB (frame_sum), since on a loaded machine many
# frames can pass before the test looks.
FRAME_HOOK = """
window.genvTest = {frames: 0, first: null, latest: null, sums: [], times: [], putMs: 0};
const put = CanvasRenderingContext2D.prototype.putImageData;
CanvasRenderingContext2D.prototype.putImageData = function (data, x, y) {
  const t = window.genvTest;
  const copy = {n: t.frames, w: data.width, h: data.height, bytes: new Uint8Array(data.data)};
  if (!t.first) t.first = copy;
  t.latest = copy;
  let sum = 0x811c9dc5;
  for (let i = 0; i < copy.bytes.length; i += 4)
    for (let c = 0; c < 3; c++) sum = Math.imul(sum ^ copy.bytes[i + c], 16777619);
  t.sums.push(sum >>> 0);
  t.frames++;
  const start = performance.now();
  t.times.push(start);
  const r = put.call(this, data, x, y);
  t.putMs += performance.now() - start;
  return r;
};
"""


# A player of Web Audio's in the page, which the test drives: the page's sound node is kept, and
# genvPull(n) has it fill n frames, handed back as 16-bit integers, left and right.
SOUND_HOOK = """
window.genvSound = {node: null};
window.AudioContext = function () { this.state = 'suspended'; this.destination = {}; };
AudioContext.prototype.resume = function () { this.state = 'running'; return Promise.resolve(); };
AudioContext.prototype.close = function () { this.state = 'closed'; };
AudioContext.prototype.createScriptProcessor = function () {
  const node = {connect() {}};
  window.genvSound.node = node;
  return node;
};
window.genvPull = function (n) {
  const l = new Float32Array(n), r = new Float32Array(n);
  window.genvSound.node.onaudioprocess({outputBuffer: {getChannelData: c => c ? r : l}});
  const out = [];
  for (let i = 0; i < n; i++) out.push(Math.round(l[i] * 32768), Math.round(r[i] * 32768));
  return out;
};
"""


class Browser:
    """One headless Chromium with one page; use it in a with statement."""

    def __init__(self, downloads=None, args=()):
        """args: more of Chromium's options (--host-resolver-rules, say)."""
        self.profile = tempfile.mkdtemp(prefix="genv-chromium-")
        port = free_port()
        self.proc = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + self.profile, "--remote-debugging-address=127.0.0.1",
             "--remote-debugging-port=%d" % port, "--window-size=800,800", *args, "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        target = None
        deadline = time.monotonic() + 30
        while target is None:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/json" % port, timeout=2) as r:
                    target = next(t for t in json.load(r) if t["type"] == "page")
            except (OSError, StopIteration, ValueError):
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.close()
                    raise Failure("chromium did not start (status %s)" % self.proc.poll())
                time.sleep(0.1)
        self.ws = websocket.create_connection(target["webSocketDebuggerUrl"], timeout=30,
                                              suppress_origin=True)
        self.next_id = 0
        self.console = []
        self.paused = []  # requests held by Fetch.enable's patterns (Fetch.requestPaused), for the test to let go
        self.call("Runtime.enable")
        self.call("Page.enable")
        self.call("Page.addScriptToEvaluateOnNewDocument", source=FRAME_HOOK)
        if downloads:
            self.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=downloads)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if getattr(self, "ws", None):
            self.ws.close()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # Chromium's helper processes outlive it for a moment and write into the
        # profile: all of its session goes before the profile is removed.
        deadline = time.monotonic() + 10
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
            while time.monotonic() < deadline:
                os.killpg(self.proc.pid, 0)
                time.sleep(0.05)
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        shutil.rmtree(self.profile, ignore_errors=True)

    def call(self, method, **params):
        self.next_id += 1
        my_id = self.next_id
        self.ws.send(json.dumps({"id": my_id, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("method") == "Runtime.consoleAPICalled":
                self.console.append(" ".join(str(a.get("value", "")) for a in msg["params"]["args"]))
            elif msg.get("method") == "Runtime.exceptionThrown":
                self.console.append("exception: " + json.dumps(msg["params"]["exceptionDetails"])[:500])
            elif msg.get("method") == "Fetch.requestPaused":
                self.paused.append(msg["params"])
            if msg.get("id") == my_id:
                if "error" in msg:
                    raise Failure("%s failed: %s" % (method, msg["error"]))
                return msg["result"]

    def open(self, url):
        self.call("Page.navigate", url=url)

    def js(self, expression):
        """The value of a JavaScript expression (awaited if it is a promise)."""
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise Failure("JavaScript %r failed: %s" % (expression, r["exceptionDetails"]))
        return r["result"].get("value")

    def wait_for(self, expression, what, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            value = self.js(expression)
            if value:
                return value
            check(time.monotonic() < deadline, "the page did not show %s within %d s; console: %s"
                  % (what, timeout, self.console[-5:]))
            time.sleep(0.05)

    def frames(self):
        return self.js("window.genvTest ? genvTest.frames : 0")

    def frame(self, which="latest"):
        """A frame genv wrote as (width, height, rows of (r, g, b)): 'first' or 'latest'."""
        pick = "genvTest.first" if which == "first" else "genvTest.latest"
        return decode(self.js("(() => { const f = %s; return [f.w, f.h, %s]; })()" % (pick, B64 % "f.bytes")))

    def frame_sums(self):
        """The checksum (frame_sum) of every frame the page has shown."""
        return self.js("genvTest.sums")

    def key(self, key, code, text="", key_code=0, down=True, up=True, repeat=False):
        """Presses and/or releases a key as the keyboard would (DOM key, code and typed
        text); repeat makes the press one that a held key repeats."""
        if down:
            self.call("Input.dispatchKeyEvent", type="keyDown", key=key, code=code, text=text,
                      windowsVirtualKeyCode=key_code, autoRepeat=repeat)
        if up:
            self.call("Input.dispatchKeyEvent", type="keyUp", key=key, code=code, windowsVirtualKeyCode=key_code)

    def canvas_origin(self):
        return self.js("(() => { const r = Module.canvas.getBoundingClientRect(); return [r.left, r.top]; })()")

    def mouse(self, kind, x, y, button="none", buttons=0):
        """A mouse event at canvas pixel (x, y): kind is mouseMoved, mousePressed or mouseReleased."""
        ox, oy = self.canvas_origin()
        self.call("Input.dispatchMouseEvent", type=kind, x=ox + x + 0.5, y=oy + y + 0.5, button=button,
                  buttons=buttons, clickCount=1 if kind != "mouseMoved" else 0)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


B64 = "btoa(Array.from(%s, c => String.fromCharCode(c)).join(''))"


def frame_sum(rows):
    """FNV-1a over a frame's rows of (r, g, b), as the page's frame hook sums them."""
    h = 0x811c9dc5
    for row in rows:
        for pixel in row:
            for c in pixel:
                h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return h


def decode(value):
    w, h, data = value
    raw = base64.b64decode(data)
    rows = [[tuple(raw[(y * w + x) * 4:(y * w + x) * 4 + 3]) for x in range(w)] for y in range(h)]
    return w, h, rows
