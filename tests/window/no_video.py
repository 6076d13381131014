"""Without a usable video driver the program ends at start-up with status 1
and writes nothing.

Usage: no_video.py <program>
"""
import os
import subprocess
import sys

from xwindow import check, run_test


def main():
    env = dict(os.environ, SDL_VIDEODRIVER="nosuchdriver")
    # With a display at hand, only the driver can be the reason to fail.
    env.pop("DISPLAY", None)
    if os.environ.get("GENV_TEST_DISPLAY"):
        env["DISPLAY"] = os.environ["GENV_TEST_DISPLAY"]
    r = subprocess.run([sys.argv[1]], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    check((r.returncode, r.stdout, r.stderr) == (1, b"", b""),
          "status %d, stdout %r, stderr %r; expected status 1 and no output"
          % (r.returncode, r.stdout, r.stderr))


if __name__ == "__main__":
    run_test(main)
