"""Makes the Debian package with cpack, checks that the machine satisfies its
declared dependencies, installs it into a scratch dpkg state (its own database
and root folder), starts the installed program on the test display, closes it
as a window manager does, and removes the package again.

Usage: package_test.py <build dir> <wm_close>
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from xwindow import Program, check, run_test, test_display  # noqa: E402

CLOSING_TEXT = "\n      Elfogytak a baranyok!\n"
PACKAGE = "lambs-and-wolves"
INSTALLED = [
    "usr/bin/lambs_and_wolves",
    "usr/include/genv/graphics.hpp",
    "usr/lib/libgenv.a",
    "usr/lib/pkgconfig/genv.pc",
    "usr/lib/cmake/genv/genvConfig.cmake",
    "usr/share/applications/lambs_and_wolves.desktop",
    "usr/share/icons/hicolor/64x64/apps/lambs_and_wolves.png",
]


def run(*args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    check(r.returncode == 0, "%s failed (%d): %s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r.stdout


def main():
    build, wm_close = sys.argv[1:3]
    display = test_display()
    with tempfile.TemporaryDirectory() as tmp:
        run("cpack", "-G", "DEB", "-B", tmp, cwd=build)
        debs = [f for f in os.listdir(tmp) if f.endswith(".deb")]
        check(len(debs) == 1, "cpack made %s" % debs)
        deb = os.path.join(tmp, debs[0])

        depends = run("dpkg-deb", "-f", deb, "Depends")
        check("libsdl1.2debian" in depends and "libsdl-ttf2.0-0" in depends,
              "SDL runtime dependencies not declared: %r" % depends)
        # Against the machine's real package database: are the declared dependencies there?
        if os.geteuid() == 0:
            run("dpkg", "--dry-run", "-i", deb)

        root = os.path.join(tmp, "root")
        admin = os.path.join(tmp, "dpkg")
        os.makedirs(root)
        for d in ("updates", "info", "triggers"):
            os.makedirs(os.path.join(admin, d))
        open(os.path.join(admin, "status"), "w").close()
        # The scratch database knows no other package, so dependencies are checked above instead.
        dpkg = ["dpkg", "--admindir=" + admin, "--instdir=" + root, "--force-not-root",
                "--force-depends", "--force-script-chrootless"]
        run(*dpkg, "-i", deb)
        for path in INSTALLED:
            check(os.path.isfile(os.path.join(root, path)), "not installed: /" + path)
        desktop = open(os.path.join(root, INSTALLED[5])).read()
        check("Exec=lambs_and_wolves" in desktop and "Icon=lambs_and_wolves" in desktop,
              "menu entry does not start the program with its icon")

        with Program(os.path.join(root, INSTALLED[0]), display) as p:
            p.find_window()
            p.close(wm_close)
            p.expect_end(10, 0, CLOSING_TEXT)

        run(*dpkg, "-r", PACKAGE)
        left = [path for path in INSTALLED if os.path.exists(os.path.join(root, path))]
        check(not left, "left behind after removal: %s" % left)


if __name__ == "__main__":
    run_test(main)
