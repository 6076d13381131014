"""A caption far longer than the X server takes must not end the program."""
import os
import subprocess
import sys

from xwindow import check, run_test, test_display


def body():
    env = dict(os.environ, DISPLAY=test_display())
    try:
        r = subprocess.run([sys.argv[1]], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        check(False, "the program did not end within 60 s")
    check(r.returncode == 0 and r.stdout == b"alive after 10 ticks\n",
          "status %d, output %r, errors %r" % (r.returncode, r.stdout, r.stderr[:300]))


run_test(body)
