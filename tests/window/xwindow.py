"""Drives a program's SDL window on an X display: start, find, screenshot,
type, click, close like a window manager, and collect how the program ended.

Also a tool: python3 xwindow.py screenshot <program> <out.png> [delay]
"""
import contextlib
import itertools
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from bmp2png import write_png  # noqa: E402

SKIP = 77

_classes = itertools.count()


def cannot_run(what):
    """Ends a test that lacks what it needs: skipped, or failed where every
    test must run (GENV_NO_SKIP, set by the test command)."""
    if os.environ.get("GENV_NO_SKIP"):
        print("FAILED: %s, and here every test must run (GENV_NO_SKIP)" % what)
        sys.exit(1)
    print("%s: skipped" % what)
    sys.exit(SKIP)


def test_display():
    """The virtual display of the test run."""
    d = os.environ.get("GENV_TEST_DISPLAY")
    if not d:
        cannot_run("no test display (GENV_TEST_DISPLAY not set)")
    return d


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def run_test(body):
    """Runs body(), turning a Failure into a message and exit status 1."""
    try:
        body()
    except Failure as e:
        print("FAILED:", e)
        sys.exit(1)
    print("passed")


class Image:
    """Pixels as rows of (r, g, b): image.rows[y][x]."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self.rows = rows

    def colors(self):
        return {p for row in self.rows for p in row}


def parse_xwd(data):
    """An Image from an XWD dump of a 24- or 32-bit TrueColor ZPixmap."""
    (header_size, _version, pixmap_format, _depth, width, height, _xoffset,
     byte_order, _bitmap_unit, _bit_order, _bitmap_pad, bits_per_pixel,
     bytes_per_line, _visual_class, red_mask, green_mask, blue_mask,
     _bits_per_rgb, _cmap_entries, ncolors) = struct.unpack(">20I", data[:80])
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError("unsupported XWD: format %d, %d bits per pixel"
                         % (pixmap_format, bits_per_pixel))
    offset = header_size + 12 * ncolors
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        return shift, mask >> shift

    shifts = [channel(m) for m in (red_mask, green_mask, blue_mask)]
    cache = {}
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line:offset + y * bytes_per_line + width * step]
        if len(line) < width * step:
            raise ValueError("XWD pixel data is cut short")
        row = []
        for x in range(0, width * step, step):
            word = line[x:x + step]
            p = cache.get(word)
            if p is None:
                v = int.from_bytes(word, order)
                p = tuple((v >> s) & m for s, m in shifts)
                cache[word] = p
            row.append(p)
        rows.append(row)
    return Image(width, height, rows)


def save_png(image, path):
    """Writes an Image as an 8-bit RGB PNG."""
    write_png(path, image.width, image.height, [bytes(c for p in row for c in p) for row in image.rows])


# The key between left Shift and Z on ISO keyboards; a Hungarian layout puts í
# there, a test puts the character it types there.
SPARE_KEY = 94


@contextlib.contextmanager
def key_for(display, keysym):
    """Puts keysym on a real key of the display's keymap while the test runs.
    xdotool would otherwise lend it a spare keycode only while typing it: a
    program reading the press after the loan ended (a slow, sanitized build)
    sees another key, and SDL2 ignores keycodes no keyboard has. Each loan
    is also a keymap change, which SDL2 answers by reading the whole keymap
    again, slowly: a storm of them keeps it from returning to the program."""
    env = dict(os.environ, DISPLAY=display)
    table = subprocess.run(["xmodmap", "-pke"], env=env, capture_output=True, text=True, check=True).stdout
    old = [line for line in table.splitlines() if line.split()[:2] == ["keycode", str(SPARE_KEY)]]
    subprocess.run(["xmodmap", "-e", "keycode %d = %s" % (SPARE_KEY, keysym)], env=env, check=True)
    try:
        yield
    finally:
        subprocess.run(["xmodmap", "-e", old[0] if old else "keycode %d =" % SPARE_KEY], env=env, check=True)


class Program:
    """A program running with its window on `display`. Use it in a with
    statement so that a failing test does not leave the program behind."""

    def __init__(self, path, display, env=None, args=()):
        self.display = display
        self.wm_class = "genvtest%d_%d" % (os.getpid(), next(_classes))
        self.window = None
        self.status = None
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        full_env = dict(os.environ, DISPLAY=display, SDL_VIDEO_X11_WMCLASS=self.wm_class)
        full_env.update(env or {})
        self.proc = subprocess.Popen([path, *args], env=full_env, stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._out.close()
        self._err.close()

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def _xdotool(self, *args, check_result=True):
        r = subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=self.display),
                           capture_output=True, text=True, timeout=20)
        if check_result and r.returncode != 0:
            raise Failure("xdotool %s failed: %s" % (" ".join(map(str, args)), r.stderr.strip()))
        return r.stdout

    def find_window(self, timeout=20):
        """Waits until the program's top-level window is shown and returns its id."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self._xdotool("search", "--onlyvisible", "--class", "^%s$" % self.wm_class,
                                  check_result=False).split()
            if found:
                check(len(found) == 1, "more than one window of class %s: %s" % (self.wm_class, found))
                self.window = int(found[0])
                self.check_sdl()
                return self.window
            if not self.running():
                out, err = self.output()
                raise Failure("program ended (status %s) before showing a window; stdout %r, stderr %r"
                              % (self.proc.returncode, out, err))
            time.sleep(0.05)
        raise Failure("no window within %d s" % timeout)

    def sdl(self):
        """Which SDL 1.2 the program has loaded: "compat" when the library it
        mapped runs on SDL2, "classic" otherwise."""
        with open("/proc/%d/maps" % self.pid) as f:
            libs = {os.path.basename(line.split()[-1]) for line in f if "/libSDL" in line}
        check(any(n.startswith("libSDL-1.2.so") for n in libs), "no SDL 1.2 mapped: %s" % sorted(libs))
        return "compat" if any(n.startswith("libSDL2") for n in libs) else "classic"

    def check_sdl(self):
        """Fails unless the program runs on the SDL 1.2 that the test run expects
        (GENV_EXPECT_SDL), so that a run meant for one cannot pass on the other."""
        expected = os.environ.get("GENV_EXPECT_SDL")
        if expected:
            loaded = self.sdl()
            check(loaded == expected, "the program loaded the %s SDL 1.2, the run expects %s" % (loaded, expected))

    def screenshot(self):
        r = self._xwd()
        if r.returncode != 0 and b"BadWindow" in r.stderr:
            # The window went away (once, on the compatibility layer under
            # load): say so if the program ended; if it runs, it shows another
            # window now, so look that one up.
            check(self.running(), "the program ended (status %s, output %r) while its window was watched"
                  % (self.proc.returncode, self.output()))
            self.find_window()
            r = self._xwd()
        check(r.returncode == 0, "xwd failed: %s" % r.stderr.decode(errors="replace").strip())
        return parse_xwd(r.stdout)

    def _xwd(self):
        return subprocess.run(["xwd", "-id", str(self.window), "-silent"],
                              env=dict(os.environ, DISPLAY=self.display), capture_output=True, timeout=20)

    def _on_window(self, command):
        """Runs command() on self.window. The compatibility layer may replace the
        window it first showed (seen under load, right after start-up): then the
        command runs again on the one it shows now."""
        r = command()
        if r.returncode != 0 and "BadWindow" in r.stderr and self.running():
            self.find_window()
            r = command()
        return r

    def focus(self):
        r = self._on_window(lambda: subprocess.run(
            ["xdotool", "windowfocus", "--sync", str(self.window)],
            env=dict(os.environ, DISPLAY=self.display), capture_output=True, text=True, timeout=20))
        check(r.returncode == 0, "xdotool windowfocus failed: %s" % r.stderr.strip())

    def key(self, *keys):
        """Presses and releases each key (xdotool key names, e.g. "Escape", "alt+F4")."""
        self._xdotool("key", "--delay", "30", *keys)

    def type(self, text):
        self._xdotool("type", "--delay", "30", text)

    def click(self, x, y, button=1):
        self._xdotool("mousemove", "--window", self.window, x, y, "click", button)

    def close(self, wm_close):
        """Asks the window to close the way a window manager does."""
        r = self._on_window(lambda: self._wm_close(wm_close))
        check(r.returncode == 0, "close request failed: %s" % r.stderr.strip())

    def _wm_close(self, wm_close):
        return subprocess.run([wm_close, str(self.window)], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=20)

    def wait(self, timeout):
        """Waits for the program to end; returns its status, or None on timeout."""
        try:
            self.status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        return self.status

    def expect_end(self, timeout, status, stdout, stderr=""):
        """Waits for the program to end and checks how it ended."""
        if self.wait(timeout) is None:
            raise Failure("program still running after %g s" % timeout)
        out, err = self.output()
        check((self.status, out, err) == (status, stdout, stderr),
              "ended with status %d, stdout %r, stderr %r; expected status %d, stdout %r, stderr %r"
              % (self.status, out, err, status, stdout, stderr))

    def output(self):
        """Everything the program has written so far: (stdout, stderr)."""
        texts = []
        for f in (self._out, self._err):
            f.seek(0)
            texts.append(f.read().decode(errors="replace"))
        return tuple(texts)

    def cpu_seconds(self):
        return cpu_seconds(self.pid)

    def main_thread_cpu_seconds(self):
        return cpu_seconds(self.pid, thread=self.pid)


def cpu_seconds(pid, thread=None):
    """User plus system time that a process, or one thread of it, has used so far."""
    with open("/proc/%d/task/%d/stat" % (pid, thread) if thread else "/proc/%d/stat" % pid) as f:
        # The command name may hold spaces; the fields after it are fixed.
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def _screenshot_tool(program, out, delay=1.0):
    display = os.environ.get("DISPLAY") or os.environ.get("GENV_TEST_DISPLAY")
    if not display:
        sys.exit("no X display: set DISPLAY")
    with Program(program, display) as p:
        p.find_window()
        time.sleep(delay)
        save_png(p.screenshot(), out)
        # SDL turns SIGTERM into a quit event, so the program ends as on a close.
        p.proc.send_signal(signal.SIGTERM)
        if p.wait(5) is None:
            p.proc.kill()


if __name__ == "__main__":
    if len(sys.argv) in (4, 5) and sys.argv[1] == "screenshot":
        _screenshot_tool(sys.argv[2], sys.argv[3], float(sys.argv[4]) if len(sys.argv) == 5 else 1.0)
    else:
        sys.exit("usage: xwindow.py screenshot <program> <out.png> [delay seconds]")
