"""genv's Windows programs under wine on the test display, beside the
desktop's: the animation shows 5 x 5 white and red squares on black in a
500 x 500 window titled with its name, as it sets no title, and moves them;
a close request ends it with the closing text
(Windows' line ends) and status 0; keys typed into the input example reach it
with the desktop's codes, seen in the pictures it saves on F2, which equal the
desktop example's to the bit; Escape ends it with status 0; the sprite
example's frames and the picture it saves hold its figure exactly, as the
desktop's test asks of them, with fish.png taken from the program's folder
while it runs in another.

Usage: wine.py <build-windows> <desktop example_input> <wm_close> <wine prefix>
The prefix is one that wineboot has made; each program runs in a copy of it.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "examples"))
from pictures import wait_for_bmp  # noqa: E402
from sprite import check_frame, first_frame  # noqa: E402
from xwindow import Failure, Program, check, key_for, run_test, test_display  # noqa: E402

WINE = "/usr/lib/wine/wine64"
BLACK, WHITE = (0, 0, 0), (255, 255, 255)
KEY_LINE = (40 - 13, 40 + 4)  # the input example's first line of the built-in font: rows 27 to 43
# A letter, o with double acute, Enter, an arrow and F2 itself; Escape ends the example.
KEYS = ["a", "odoubleacute", "Return", "Up", "F2"]


class WineProgram(Program):
    """A Windows program under wine in a fresh copy of the prefix, started in cwd."""

    def __init__(self, exe, display, prefix, cwd):
        self.prefix = tempfile.mkdtemp(prefix="genv_wine_")
        os.rmdir(self.prefix)
        subprocess.run(["cp", "-al", prefix, self.prefix], check=True)
        self.exe_name = os.path.basename(exe)
        env = {"WINEPREFIX": self.prefix, "WINEDEBUG": "-all"}
        old = os.getcwd()
        os.chdir(cwd)
        try:
            super().__init__(WINE, display, env=env, args=(os.path.abspath(os.path.join(old, exe)),))
        finally:
            os.chdir(old)

    def __exit__(self, *exc):
        super().__exit__(*exc)
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=dict(os.environ, WINEPREFIX=self.prefix),
                       capture_output=True)
        shutil.rmtree(self.prefix, ignore_errors=True)

    def find_window(self, timeout=120):
        """Wine's own start-up can take long on a loaded machine: the window is waited for generously."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for w in self._xdotool("search", "--onlyvisible", "--class", "^%s$" % self.exe_name,
                                   check_result=False).split():
                # Wine also maps a 1 x 1 window of the input method, "Default IME".
                info = subprocess.run(["xwininfo", "-id", w], env=dict(os.environ, DISPLAY=self.display),
                                      capture_output=True, text=True).stdout.splitlines()
                if len(info) > 1 and "Default IME" not in info[1]:
                    self.window = int(w)
                    return self.window
            if not self.running():
                raise Failure("%s ended (status %s) before showing a window: %r"
                              % (self.exe_name, self.proc.returncode, self.output()))
            time.sleep(0.2)
        raise Failure("no window of %s within %d s" % (self.exe_name, timeout))


def animation(build, wm_close, prefix, display):
    with tempfile.TemporaryDirectory() as cwd, \
            WineProgram(os.path.join(build, "lambs_and_wolves.exe"), display, prefix, cwd) as p:
        p.find_window()
        deadline = time.monotonic() + 20
        while (title := p._xdotool("getwindowname", p.window).strip()) != "lambs_and_wolves":
            check(time.monotonic() < deadline, "the untitled animation's window is titled %r" % title)
            time.sleep(0.1)
        time.sleep(1)
        first = p.screenshot()
        time.sleep(0.5)
        second = p.screenshot()
        for image in (first, second):
            check((image.width, image.height) == (500, 500), "window of %d x %d" % (image.width, image.height))
            colours = image.colors()
            check(BLACK in colours and WHITE in colours and len(colours) == 3,
                  "not black, white and one red: %s" % sorted(colours))
            red = (colours - {BLACK, WHITE}).pop()
            check(red[0] > 200 and red[1] < 100 and red[2] < 100, "the wolves' colour %s is not red" % (red,))
        check(first.rows != second.rows, "the animals did not move in half a second")
        # The lambs' squares: a white pixel's 5 x 5 square holds it (squares may overlap).
        rows = first.rows
        x, y = next((x, y) for y in range(500) for x in range(500) if rows[y][x] == WHITE)
        check(all(rows[y + j][x + i] == WHITE for j in range(5) for i in range(5) if x + i < 500 and y + j < 500),
              "the white square at its top-left pixel (%d, %d) is not 5 x 5" % (x, y))
        p.close(wm_close)
        p.expect_end(20, 0, "\r\n      Elfogytak a baranyok!\r\n")
    print("animation: frames of white and red 5 x 5 squares on black, moving, in a window titled"
          " lambs_and_wolves; a close request ends it")


def key_pictures(p, cwd):
    """Types each key, then F2; the saved picture shows the key's line as the key left it."""
    p.focus()
    lines = []
    for key in KEYS:
        path = os.path.join(cwd, "input.bmp")
        if os.path.exists(path):
            os.remove(path)
        p.key(key, "F2")
        image = wait_for_bmp(p, path, timeout=30)
        lines.append(image.rows[KEY_LINE[0]:KEY_LINE[1]])
    p.key("Escape")
    check(p.wait(30) == 0, "Escape did not end the input example with status 0 (status %s)" % p.status)
    return lines


def keys(build, desktop_input, prefix, display):
    with key_for(display, "odoubleacute"):
        with tempfile.TemporaryDirectory() as cwd:
            old = os.getcwd()
            os.chdir(cwd)  # where the example saves input.bmp
            try:
                with Program(os.path.abspath(os.path.join(old, desktop_input)), display) as p:
                    p.find_window()
                    want = key_pictures(p, cwd)
            finally:
                os.chdir(old)
        with tempfile.TemporaryDirectory() as cwd, \
                WineProgram(os.path.join(build, "examples", "example_input.exe"), display, prefix, cwd) as p:
            p.find_window()
            got = key_pictures(p, cwd)
    for key, w, g in zip(KEYS, want, got):
        check(w == g, "after %s the input example under wine shows another key line than the desktop's" % key)
    check(len({repr(w) for w in want}) == len(KEYS), "two keys showed the same line: the pictures prove nothing")
    print("keys: %s reach the input example under wine with the desktop's codes" % ", ".join(KEYS))


def sprite(build, prefix, display):
    with tempfile.TemporaryDirectory() as cwd:
        # fish.png is beside the program, not in the folder it runs in.
        with WineProgram(os.path.join(build, "examples", "example_sprite.exe"), display, prefix, cwd) as p:
            p.find_window()
            _, reference = check_frame(first_frame(p), "the first frame under wine")
            p.focus()
            p.key("x")
            check_frame(wait_for_bmp(p, os.path.join(cwd, "sprite.bmp"), timeout=30),
                        "sprite.bmp saved under wine", reference)
            p.key("Escape")
            check(p.wait(30) == 0, "Escape did not end the sprite example with status 0 (status %s)" % p.status)
    print("sprite: the fish loaded from its PNG beside the program and copied see-through, on screen and in"
          " sprite.bmp")


def main():
    build, desktop_input, wm_close, prefix = sys.argv[1:5]
    display = test_display()
    animation(build, wm_close, prefix, display)
    keys(build, desktop_input, prefix, display)
    sprite(build, prefix, display)


if __name__ == "__main__":
    run_test(main)
