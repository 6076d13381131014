"""A program whose display goes away (the X server ends: a logout, a virtual
display stopped) ends at once with status 1 and one line on standard error
that names the display, without spinning on the dead connection. Each program
gets a display of its own, which the test stops while the program runs: the
animation, and a probe that opened its window twice before.

The program must end within a second of the server's end; on a loaded machine
half a second more is allowed. In that time it may use a little processor
time, far less than a program spinning on the connection would.

Usage: display_lost.py <program>...
"""
import os
import shutil
import signal
import subprocess
import sys
import time

from xwindow import Failure, Program, check, cannot_run, cpu_seconds, run_test

END_WITHIN = 1.5  # seconds: one, and half a second for a loaded machine
CPU_AFTER = 0.25  # processor seconds after the server's end


def free_display():
    n = 150
    while os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
        n += 1
    return n


def start_server():
    """An Xvfb of the test's own, and its display name."""
    n = free_display()
    server = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "640x480x24", "-noreset", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists("/tmp/.X11-unix/X%d" % n):
        if server.poll() is not None or time.monotonic() > deadline:
            server.kill()
            server.wait()
            raise Failure("the display :%d did not start (Xvfb)" % n)
        time.sleep(0.05)
    return server, ":%d" % n


def check_ends(program):
    server, display = start_server()
    try:
        with Program(program, display) as p:
            p.find_window()
            time.sleep(1.0)  # the program waits and draws
            check(p.running(), "the program ended before its display went away: %r" % (p.output(),))
            before = p.cpu_seconds()
            server.send_signal(signal.SIGTERM)
            stopped = time.monotonic()
            status, usage = None, None
            while time.monotonic() - stopped < END_WITHIN:
                pid, status, usage = os.wait4(p.pid, os.WNOHANG)
                if pid:
                    break
                time.sleep(0.01)
            else:
                spent = cpu_seconds(p.pid) - before
                raise Failure("%s ran on %.1f s after its display went away, using %.2f s of processor time"
                              % (os.path.basename(program), END_WITHIN, spent))
            took = time.monotonic() - stopped
            p.proc.returncode = os.waitstatus_to_exitcode(status)
            spent = usage.ru_utime + usage.ru_stime - before
            out, err = p.output()
            lines = err.splitlines()
            print("%s: ended %.2f s after its display, using %.2f s of processor time since; status %d, stderr %r"
                  % (os.path.basename(program), took, spent, p.proc.returncode, err))
            check(p.proc.returncode == 1 and len(lines) == 1 and display in lines[0],
                  "status %d, stderr %r; expected status 1 and one line naming %s" % (p.proc.returncode, err, display))
            check(spent < CPU_AFTER, "it used %.2f s of processor time after its display went away" % spent)
    finally:
        if server.poll() is None:
            server.kill()
        server.wait()


def main():
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        cannot_run("Xvfb or xdotool is missing")
    for program in sys.argv[1:]:
        check_ends(program)


if __name__ == "__main__":
    run_test(main)
