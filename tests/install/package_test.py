"""Makes the two Debian packages with cpack (libgenv-dev: the library for
building on genv; lambs-and-wolves: the program), checks their declared
dependencies, files and copyright, has lintian find no error in either,
installs both into a scratch dpkg state (its own database and root folder),
checks that pkg-config gives plain paths from the installed genv.pc, starts
the installed program on the test display, closes it as a window manager
does, and removes both packages again.

Usage: package_test.py <build dir> <wm_close>
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from xwindow import Program, check, run_test, test_display  # noqa: E402

CLOSING_TEXT = "\n      Elfogytak a baranyok!\n"
PROGRAM = "usr/bin/lambs_and_wolves"
DESKTOP = "usr/share/applications/lambs_and_wolves.desktop"
# Each package: its files, and what its Depends must name.
PACKAGES = {
    "libgenv-dev": ([
        "usr/include/genv/graphics.hpp",
        "usr/lib/libgenv.a",
        "usr/lib/pkgconfig/genv.pc",
        "usr/lib/cmake/genv/genvConfig.cmake",
        "usr/share/doc/libgenv-dev/copyright",
        "usr/share/doc/genv/examples/game.cpp",
        "usr/share/doc/genv/examples/game.png",
        "usr/share/doc/genv/examples/fish.png",
        "usr/share/doc/genv/examples/CMakeLists.txt",
    ], ["libsdl1.2-dev", "libsdl-ttf2.0-dev", "libx11-dev"]),
    "lambs-and-wolves": ([
        PROGRAM,
        DESKTOP,
        "usr/share/icons/hicolor/64x64/apps/lambs_and_wolves.png",
        "usr/share/doc/lambs-and-wolves/copyright",
    ], ["libsdl1.2debian", "libsdl-ttf2.0-0"]),
}


def run(*args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    check(r.returncode == 0, "%s failed (%d): %s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r.stdout


def main():
    build, wm_close = sys.argv[1:3]
    display = test_display()
    with tempfile.TemporaryDirectory() as tmp:
        run("cpack", "-G", "DEB", "-B", tmp, cwd=build)
        debs = {}
        for f in os.listdir(tmp):
            if f.endswith(".deb"):
                debs[run("dpkg-deb", "-f", os.path.join(tmp, f), "Package").strip()] = os.path.join(tmp, f)
        check(sorted(debs) == sorted(PACKAGES), "cpack made %s" % sorted(debs))

        for name, (files, needs) in PACKAGES.items():
            contents = run("dpkg-deb", "-c", debs[name])
            for path in files:
                check(" ./%s" % path in contents, "%s does not hold /%s" % (name, path))
            depends = run("dpkg-deb", "-f", debs[name], "Depends")
            check(all(n in depends for n in needs), "%s must depend on %s, not %r" % (name, needs, depends))
        # The text example draws with DejaVu Sans.
        recommends = run("dpkg-deb", "-f", debs["libgenv-dev"], "Recommends")
        check("fonts-dejavu-core" in recommends, "libgenv-dev must recommend fonts-dejavu-core, not %r" % recommends)
        # The program needs no header; the library, no program.
        check("usr/include" not in run("dpkg-deb", "-c", debs["lambs-and-wolves"]), "the program's package holds headers")
        check("usr/bin" not in run("dpkg-deb", "-c", debs["libgenv-dev"]), "libgenv-dev holds programs")

        # Errors only: lintian's warnings (no manual page, a pkg-config file outside the
        # multiarch folder) are advice.
        lint = subprocess.run(["lintian", "--tag-display-limit", "0", *debs.values()], capture_output=True, text=True)
        errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
        check(not errors, "lintian: %s" % "\n".join(errors))

        # Against the machine's real package database: are the declared dependencies there?
        if os.geteuid() == 0:
            run("dpkg", "--dry-run", "-i", *debs.values())

        root = os.path.join(tmp, "root")
        admin = os.path.join(tmp, "dpkg")
        os.makedirs(root)
        for d in ("updates", "info", "triggers"):
            os.makedirs(os.path.join(admin, d))
        open(os.path.join(admin, "status"), "w").close()
        # The scratch database knows no other package, so dependencies are checked above instead.
        dpkg = ["dpkg", "--admindir=" + admin, "--instdir=" + root, "--force-not-root",
                "--force-depends", "--force-script-chrootless"]
        run(*dpkg, "-i", *debs.values())
        installed = [path for files, _ in PACKAGES.values() for path in files]
        for path in installed:
            check(os.path.isfile(os.path.join(root, path)), "not installed: /" + path)
        desktop = open(os.path.join(root, DESKTOP)).read()
        check("Exec=lambs_and_wolves" in desktop and "Icon=lambs_and_wolves" in desktop,
              "menu entry does not start the program with its icon")

        # genv.pc names /usr: its header folder is a system one, which pkg-config leaves
        # out, so genv adds nothing to what SDL's own flags are.
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(root, "usr/lib/pkgconfig"))
        genv_flags = subprocess.run(["pkg-config", "--cflags", "genv"], env=env, capture_output=True, text=True)
        sdl_flags = run("pkg-config", "--cflags", "sdl", "SDL_ttf")
        check(genv_flags.returncode == 0 and genv_flags.stdout.split() == sdl_flags.split(),
              "pkg-config --cflags genv gives %r, SDL's own flags are %r" % (genv_flags.stdout, sdl_flags))

        with Program(os.path.join(root, PROGRAM), display) as p:
            p.find_window()
            p.close(wm_close)
            p.expect_end(10, 0, CLOSING_TEXT)

        run(*dpkg, "-r", *PACKAGES)
        left = [path for path in installed if os.path.exists(os.path.join(root, path))]
        check(not left, "left behind after removal: %s" % left)


if __name__ == "__main__":
    run_test(main)
