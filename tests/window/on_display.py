"""Runs a window test on its display: python3 on_display.py SCRIPT ARGS...

The test command starts several virtual displays and gives CTest a file of
its resources naming them; CTest then runs as many window tests at once, handing each
the display it holds in CTEST_RESOURCE_GROUP_0_DISPLAY ("id:d87,slots:1"),
which becomes the test's GENV_TEST_DISPLAY (":87"). Run without that file,
every window test gets GENV_TEST_DISPLAY as set. Either way the test holds a
lock on its display while it runs, so tests that share one take turns.
"""
import fcntl
import os
import sys

given = os.environ.get("CTEST_RESOURCE_GROUP_0_DISPLAY")
if given:
    fields = dict(f.split(":", 1) for f in given.split(","))
    os.environ["GENV_TEST_DISPLAY"] = ":" + fields["id"].lstrip("d")
display = os.environ.get("GENV_TEST_DISPLAY")
if display:
    lock = os.open("/tmp/genv-test-display%s.lock" % display.replace(":", "-"), os.O_RDWR | os.O_CREAT, 0o666)
    fcntl.flock(lock, fcntl.LOCK_EX)
    os.set_inheritable(lock, True)  # held by the test through exec, released when it ends
os.execv(sys.executable, [sys.executable] + sys.argv[1:])
