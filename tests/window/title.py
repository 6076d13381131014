"""A caption in UTF-8 is the window's name, for the window manager (_NET_WM_NAME
and WM_NAME, as UTF-8) and for xdotool search --name: one set before the window
opened, and one set while it is shown. A window never titled takes the program's
name (its file's base name without the extension); one titled "" keeps "".

Usage: title.py <title program>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from xwindow import Failure, Program, check, run_test, test_display

BEFORE = "Kígyó – genv"
WHILE_SHOWN = "Őszi ünnep: tűz, víz 🐍"


def names(p, display):
    """The window's (_NET_WM_NAME, WM_NAME) as xprop shows them, quotes removed; on the window the
    program shows now, should the compatibility layer have replaced the first."""
    r = p._on_window(lambda: subprocess.run(["xprop", "-id", str(p.window), "_NET_WM_NAME", "WM_NAME"],
                                            capture_output=True, text=True, encoding="utf-8", errors="replace",
                                            env=dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8"), timeout=20))
    check(r.returncode == 0, "xprop failed: %s" % r.stderr)
    found = {}
    for line in r.stdout.splitlines():
        key, _, value = line.partition(" = ")
        found[key] = value.strip('"')
    return found.get("_NET_WM_NAME(UTF8_STRING)"), found.get("WM_NAME(UTF8_STRING)")


def expect_named(p, display, title):
    deadline = time.monotonic() + 10
    while names(p, display) != (title, title):
        if time.monotonic() > deadline:
            raise Failure("the window is named %r, expected %r in both" % (names(p, display), title))
        time.sleep(0.05)
    found = subprocess.run(["xdotool", "search", "--name", title], capture_output=True, text=True,
                           env=dict(os.environ, DISPLAY=display), timeout=20).stdout.split()
    check(str(p.window) in found, "xdotool search --name %r finds %s, not the window %d" % (title, found, p.window))


def body():
    display = test_display()
    with Program(sys.argv[1], display, args=(BEFORE, WHILE_SHOWN)) as p:
        p.find_window()
        expect_named(p, display, BEFORE)
        p.focus()
        p.key("a")
        expect_named(p, display, WHILE_SHOWN)
        p.key("Escape")
        p.expect_end(10, 0, "")
    with tempfile.TemporaryDirectory() as folder:
        # The program under a name of its own, with an extension, started by its whole path.
        named = os.path.join(folder, "Kígyó játék.v2")
        shutil.copy(sys.argv[1], named)
        for args, title in [((), "Kígyó játék"), (("",), "")]:
            with Program(named, display, args=args) as p:
                p.find_window()
                expect_named(p, display, title)
                p.focus()
                p.key("Escape")
                p.expect_end(10, 0, "")


run_test(body)
