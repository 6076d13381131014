"""The animation's closing text: written and exit status 0 when standard output
takes it; a message on standard error and a non-zero status when it cannot
(a full disk, a closed standard output). The run is ended as a window close
would end it, by SIGTERM, which SDL turns into a quit.

closing_text.py <program> [--window]: with --window, the program runs in a
window on the test display (where a closed standard output once lent its
number to the X server's socket); without it, on SDL's dummy driver.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

TEXT = b"\n      Elfogytak a baranyok!\n"


def handles_sigterm(pid):
    """Whether the process has a handler for SIGTERM: SDL has started."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)) != 0
    except FileNotFoundError:
        pass
    return False


def run(program, env, stdout):
    """Runs the program until SDL has started, ends it with SIGTERM; (status, stderr)."""
    with tempfile.TemporaryFile() as err:
        close_stdout = stdout == "closed"
        out = None if close_stdout else stdout
        proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                preexec_fn=(lambda: os.close(1)) if close_stdout else None)
        try:
            deadline = time.monotonic() + 30
            while not handles_sigterm(proc.pid):
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit("FAILED: the program did not start (status %s)" % proc.poll())
                time.sleep(0.02)
            time.sleep(0.2)
            proc.send_signal(signal.SIGTERM)
            status = proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        err.seek(0)
        return status, err.read()


def main():
    program = sys.argv[1]
    env = dict(os.environ)
    if sys.argv[2:] == ["--window"]:
        if not os.environ.get("GENV_TEST_DISPLAY"):
            print("no test display (GENV_TEST_DISPLAY not set): skipped")
            sys.exit(77)
        env["DISPLAY"] = os.environ["GENV_TEST_DISPLAY"]
    else:
        env["SDL_VIDEODRIVER"] = "dummy"
    failures = []
    with tempfile.TemporaryFile() as taken, open("/dev/full", "wb") as full:
        for name, stdout, want_ok in (("a file", taken, True), ("a full disk", full, False),
                                      ("a closed standard output", "closed", False)):
            status, err = run(program, env, stdout)
            if want_ok:
                taken.seek(0)
                written = taken.read()
                if status != 0 or written != TEXT or err:
                    failures.append("%s: status %d, output %r, errors %r" % (name, status, written, err))
            elif status == 0 or b"closing text could not be written" not in err:
                failures.append("%s: status %d, errors %r" % (name, status, err))
            print("%s: status %d" % (name, status))
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        sys.exit(1)
    print("passed")


main()
