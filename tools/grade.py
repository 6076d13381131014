#!/usr/bin/env python3
"""Grades a class: runs every program of a folder against one genv script, a
few at a time, each in a sandbox of its own, and writes a table of how each
ended and what it showed.

    tools/grade.py [--reference NAME | --reference-pictures DIR] [--timeout S] [--beyond S] [--jobs N]
                   [--share DIR]... [--files DIR] [--build BUILD] [--runner GENV_RUN] SCRIPT PROGRAMS OUT

Each executable file in PROGRAMS runs through genv-run, the classroom's
sandboxed runner: no network, nothing of the machine writable but its own
folder OUT/<name>/, where the pictures its script's `shot` lines take land, and
nothing of the other programs, of their results or of the teacher's files
visible (the script and the program are copies, read-only; --share names a
folder, such as the exercise's pictures, that every program may read). It runs
with GENV_SCRIPT=SCRIPT and SDL's dummy video driver, so no display is needed,
and is stopped at its time limit with everything it started. A file NAME.cpp is
a student's source: it is compiled first, in a sandbox too, with g++ (--compiler)
against genv's desktop library (BUILD/genv/libgenv.a, build/ beside tools/ by
default), in a folder of its own under its own name or --source-name's (the
classroom server's main.cpp: the name its students see in the messages); a
compile that fails keeps the compiler's messages in results.json. A folder NAME/
holding a main.cpp is a project: its sources (.cpp, .hpp, .h, in their folders)
are compiled together, every .cpp linked into one program, and its other files
(pictures, data: apple.png, levels/1.txt) are copied into its folder before each
run, where the program finds them by their names. --files names a folder (the
exercise's files) copied into every program's folder the same way. What is
copied in is read-only (0444) and is none of the pictures a program saved itself.
--reference-pictures names the folder of a reference's pictures from an earlier
grading (its folder in that OUT): the programs are held to them and no
reference runs.
Every program runs twice, to catch one whose pictures are not the same each time.

OUT/index.html shows the reference first, then the programs one a row, and a
summary line: how each ended in plain words ("did not compile: <first error>",
"exit status 3", "crashed: bad memory access", "ran out of time"), the seconds
it took, the first 64 KiB of its output with the whole output's size, whether
its two runs differed, and each picture as a thumbnail with how many pixels
differ from the reference program's (a picture of another size differs in every
pixel that the two do not share) and a picture of where, in OUT/differences/;
then the pictures the program saved itself. OUT/results.csv holds the same, and
OUT/results.json too, for programs that read it (the classroom server): every
file it names is a path in OUT.

Pictures are read by genv's own decoder, genv-compare (beside genv-run), in the
sandbox too. A run's pictures are read up to PICTURES_PER_RUN files and
PICTURE_BYTES_PER_RUN bytes, its shots first; a program's grading takes at most
its two runs' time limits and BEYOND_RUNS seconds more (--beyond), and what it
had no time for says "ran out of grading time". A file's name that is not plain text (not
UTF-8, control characters) is shown with backslash escapes.
"""
import argparse
import concurrent.futures
import csv
import html
import json
import math
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SHOWN = 2000  # characters of output the page shows; the CSV and OUT/<name>/output.txt keep what the runner kept
KEPT = 64 << 10  # bytes of a program's output the runner keeps (the whole size is counted)
# A run's pictures (its shots in the script's order, then the BMP and PNG files it saved, by name) are
# read up to so many files and so many bytes in all; the rest are named as not read.
PICTURES_PER_RUN = 32
PICTURE_BYTES_PER_RUN = 64 << 20
# A program's grading takes at most its two runs' time limits and this many seconds more (its compile,
# reading and comparing its pictures): one program's pictures cannot hold up the class.
BEYOND_RUNS = 60
OUT_OF_TIME = "ran out of grading time"
NAME_SHOWN = 200  # characters of a file's name a table shows
NAMES_LISTED = 5  # names a row lists of pictures not shown for their names
# grade.py's own files and folders in OUT; no program's folder takes their names.
OWN_FILES = ("index.html", "results.csv", "results.json", "results.json.part", "differences")
SOURCES = (".cpp", ".hpp", ".h")  # what a project's compile reads; of them, .cpp files are compiled
# The words the table holds the programs to when the reference's pictures come from an earlier grading.
EARLIER_REFERENCE = "the reference"


def shots(script):
    """The picture files a script's shot lines write, in order, read by genv's rules: the name runs from
    the one blank after `shot` to the line's end or a comment (a # after a blank), blanks at its end dropped."""
    names = []
    with open(script, "rb") as f:
        for raw in f.read().split(b"\n"):
            try:
                text = raw.decode("utf-8").rstrip(" \t\r")
            except UnicodeDecodeError:
                continue  # genv refuses the whole script
            start = len(text) - len(text.lstrip(" \t"))
            end = start
            while end < len(text) and text[end] not in " \t":
                end += 1
            if text[start:end].lower() != "shot":
                continue
            rest = text[end + 1:]
            for k, c in enumerate(rest):
                if c == "#" and (k == 0 or rest[k - 1] in " \t"):
                    rest = rest[:k]
                    break
            rest = rest.rstrip(" \t")
            if rest and rest not in names:
                names.append(rest)
    return names


def inside(shot):
    """Whether a shot's name stays in the program's folder (neither absolute nor climbing out with ..)."""
    return not os.path.isabs(shot) and ".." not in shot.split("/")


def utf8(s):
    """A string as UTF-8 can hold it: the bytes of a file's name that are not UTF-8 as backslash escapes."""
    try:
        raw = s.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        raw = s.encode("utf-8", "surrogatepass")
    return raw.decode("utf-8", "backslashreplace")


def escaped(name):
    """A file's name as plain text: bytes that are not UTF-8 and characters that do not print (control
    characters, a terminal's escapes, direction marks) as backslash escapes."""
    return "".join(c if c.isprintable() else c.encode("unicode_escape").decode("ascii") for c in utf8(name))


def shown(name):
    """A file's name as a table shows it: escaped, and cut short when very long."""
    name = escaped(name)
    return name if len(name) <= NAME_SHOWN else name[:NAME_SHOWN] + "…"


def clean(value):
    """Every string of a table as text any reader takes, whatever names the programs gave their files."""
    if isinstance(value, str):
        return utf8(value)
    if isinstance(value, list):
        return [clean(v) for v in value]
    if isinstance(value, dict):
        return {clean(k): clean(v) for k, v in value.items()}
    return value


def plain_file(folder, name):
    """The size of the plain file a program left under a name in its folder, or why it is not read: a
    link, a FIFO or a folder there is named, never followed or waited on."""
    if not inside(name):
        return "not read: outside the program's folder"
    path = folder
    for part in name.split("/"):
        path = os.path.join(path, part)
        try:
            mode = os.lstat(path)
        except (OSError, ValueError):  # also a name too long for the system
            return "missing"
        if stat.S_ISLNK(mode.st_mode):
            return "not read: a link"
    if not stat.S_ISREG(mode.st_mode):
        return "not read: not a file"
    return mode.st_size


def run_pictures(folder, shots, saved_too=True, given=()):
    """A run's pictures before they are decoded: {name: its size, or why it is not read}, its shots
    first, then (saved_too) the BMP and PNG files it saved with plain names, in order (not those named
    in given, the files copied in); the names of those, and of those not read for their names. Past
    PICTURES_PER_RUN files or PICTURE_BYTES_PER_RUN bytes, the rest are not read."""
    saved, odd = [], []
    if saved_too:
        try:
            names = sorted(n for n in os.listdir(folder) if n.lower().endswith((".bmp", ".png")))
        except OSError:
            names = []
        for n in names:
            if n not in shots and n not in given:
                (saved if escaped(n) == n else odd).append(n)
    found, count, total = {}, 0, 0
    for k, name in enumerate(list(shots) + saved):
        if count >= PICTURES_PER_RUN and k >= len(shots):  # the rest of what it saved is not even looked at
            found[name] = "not read: past %d pictures in a run" % PICTURES_PER_RUN
            continue
        what = plain_file(folder, name)
        if not isinstance(what, str):
            if count >= PICTURES_PER_RUN:
                what = "not read: past %d pictures in a run" % PICTURES_PER_RUN
            elif total + what > PICTURE_BYTES_PER_RUN:
                what = "not read: past %d MiB of pictures in a run" % (PICTURE_BYTES_PER_RUN >> 20)
            else:
                count += 1
                total += what
        found[name] = what
    return found, saved, odd


def project_files(folder):
    """A project's plain files by their names relative to it ('levels/1.txt'), sorted: links, and what
    lies under one, are left out, so a project names nothing outside itself."""
    found = []
    for top, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not os.path.islink(os.path.join(top, d)))
        for f in files:
            path = os.path.join(top, f)
            if not os.path.islink(path) and os.path.isfile(path):
                found.append(os.path.relpath(path, folder))
    return sorted(found)


def given_files(program, files_dir):
    """What is copied into a program's folder before each run: [(host path, name)]: the files of
    --files, then a project's files that are not sources (the server never lets the two share a name)."""
    given = [(os.path.join(files_dir, n), n) for n in project_files(files_dir)] if files_dir else []
    if os.path.isdir(program):
        given += [(os.path.join(program, n), n) for n in project_files(program) if not n.endswith(SOURCES)]
    return given


def copy_in(folder, given):
    """Copies the given files into a run's folder, read-only (0444): a program reads them by their
    names but cannot change them in place."""
    for path, name in given:
        to = os.path.join(folder, name)
        os.makedirs(os.path.dirname(to), 0o755, exist_ok=True)
        if os.path.lexists(to):
            os.remove(to)
        shutil.copyfile(path, to)
        os.chmod(to, 0o444)


def runner(given):
    """The sandboxed runner: --runner, else GENV_RUN, else the build's, else genv-run on the PATH."""
    here = os.path.dirname(os.path.abspath(__file__))
    for path in (given, os.environ.get("GENV_RUN"), os.path.join(here, "..", "build", "classroom", "genv-run"),
                 shutil.which("genv-run")):
        if path and os.access(path, os.X_OK):
            return os.path.abspath(path)
    sys.exit("grade: genv-run, the sandboxed runner, is not built (configure with -DGENV_CLASSROOM=ON)"
             " or not found (--runner)")


def clear(folder):
    """An empty folder at folder: nothing from an earlier run may pass for this one's."""
    if os.path.islink(folder) or (os.path.exists(folder) and not os.path.isdir(folder)):
        os.remove(folder)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


def kept_output(folder):
    """The output the runner kept, from the file it wrote after the job had ended."""
    path = os.path.join(folder, "output.txt")
    try:
        if not stat.S_ISREG(os.lstat(path).st_mode):
            return ""
        with open(path, "rb") as f:
            return f.read(KEPT).decode("utf-8", errors="replace")
    except OSError:
        return ""


def libraries():
    """A library path set for grading (another SDL 1.2, say): it holds in the sandbox too, its folders
    read-only. The runner's words for them."""
    found = [d for d in os.environ.get("LD_LIBRARY_PATH", "").split(":") if os.path.isabs(d) and os.path.isdir(d)]
    return [word for path in found for word in ("--ro", path)] + \
        (["--env", "LD_LIBRARY_PATH=" + ":".join(found)] if found else [])


def run(genv_run, program, script, folder, timeout, shared, given=()):
    """Runs one program (a copy, in a read-only folder) in its folder, the given files copied in, through
    the sandboxed runner: (how it ended in plain words, the first 64 KiB of its output, the whole output's
    size, seconds)."""
    clear(folder)
    copy_in(folder, given)
    command = [genv_run, "--run", "--time", str(max(1, math.ceil(timeout))), "--job", folder,
               "--ro", os.path.dirname(program), "--ro", os.path.dirname(script),
               *[word for path in shared for word in ("--ro", path)], *libraries(),
               "--env", "GENV_SCRIPT=" + script, "--env", "SDL_AUDIODRIVER=dummy",
               # A program built with the sanitizers (on a sanitizer build of genv) leaves its crashes to the
               # kernel, so that they read as any program's: "crashed: division by zero", not "exit status 1".
               "--env", "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0",
               "--env", "PATH=/usr/local/bin:/usr/bin:/bin", "--env", "HOME=" + folder, "--", program]
    r = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout + 60)
    try:
        result = json.loads(r.stdout.decode("utf-8").strip().splitlines()[-1])
    except (ValueError, IndexError):
        sys.exit("grade: the runner gave no result for %s: %s" % (program, r.stderr.decode("utf-8", "replace")))
    output = kept_output(folder) if result["how"] != "not_started" else result["words"]
    return result["words"], output, result["output_size"], result["seconds"]


def compare(genv_run, tasks, readable, job, seconds):
    """Has genv's decoder, genv-compare (beside the runner), do tasks (each its words: read P, same P Q,
    against P R DIFFERENCE) in the sandbox, reading only the folders readable, writing only job, for at
    most `seconds`: for each task its result, {"first", "second", "differing"}, or why there is none."""
    if not tasks:
        return []
    if seconds < 1:
        return [OUT_OF_TIME] * len(tasks)
    helper = os.path.join(os.path.dirname(genv_run), "genv-compare")
    clear(job)
    command = [genv_run, "--run", "--time", str(math.floor(seconds)), "--job", job,
               *[word for path in sorted(set(readable)) + [os.path.dirname(helper)] for word in ("--ro", path)],
               # genv starts SDL before main: with no window to open, on SDL's dummy driver.
               *libraries(), "--env", "SDL_VIDEODRIVER=dummy", "--env", "SDL_AUDIODRIVER=dummy", "--",
               helper, *[word for task in tasks for word in task]]
    try:
        r = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=seconds + 60)
        result = json.loads(r.stdout.decode("utf-8").strip().splitlines()[-1])
    except (subprocess.TimeoutExpired, ValueError, IndexError):
        return [OUT_OF_TIME] * len(tasks)
    done = []
    for line in kept_output(job).splitlines():
        try:
            answer = json.loads(line)
        except ValueError:
            continue
        if isinstance(answer, dict) and "first" in answer:
            done.append(answer)
    # What it had no time for, or what was left when it failed: none of its pictures is trusted then.
    why = OUT_OF_TIME if result["how"] == "out_of_time" else "not read: the picture reader " + result["words"]
    return done[:len(tasks)] + [why] * (len(tasks) - len(done))


def first_error(output):
    """The line of a compiler's output a teacher reads first: its first error, else its first line."""
    lines = output.splitlines()
    for line in lines:
        if "error:" in line or "undefined reference" in line:
            return line.strip()[:300]
    return lines[0].strip()[:300] if lines else ""


def compile_source(genv_run, source, where, build, compiler="/usr/bin/g++", source_name=None):
    """Compiles a student's source, or a project's sources (source a folder), in a sandbox of its own, in
    the folder where; a single source under the name source_name (its own by default), a project's under
    their own names, in their folders, every .cpp linked into one program: the program, or None and why
    not in plain words; and the compiler's messages when it did not compile."""
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    name = os.path.basename(source)
    job = os.path.join(where, "build")
    os.mkdir(job, 0o755)
    if os.path.isdir(source):
        names = [n for n in project_files(source) if n.endswith(SOURCES)]
        copies = [(os.path.join(source, n), n) for n in names]
        compiled = [n for n in names if n.endswith(".cpp")]
        tops = {n.split("/")[0] for n in names}
        program = "program"
        while program in tops:  # a name none of its sources or folders has
            program = "_" + program
        program = os.path.join(job, program)
    else:
        copies = [(source, source_name or name)]
        compiled = [source_name or name]
        program = os.path.join(job, name[:-len(".cpp")] or "program")
    for path, n in copies:
        os.makedirs(os.path.dirname(os.path.join(job, n)), 0o755, exist_ok=True)
        shutil.copyfile(path, os.path.join(job, n))
    compiled = ["./" + n if n.startswith("-") else n for n in compiled]  # a name, never an option
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "sdl", "SDL_ttf", "x11"], capture_output=True,
                           text=True, check=True).stdout.split()
    try:  # a sanitizer build's library links only with the sanitizers
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            if "GENV_SANITIZE:BOOL=ON" in f.read().split("\n"):
                flags.append("-fsanitize=address,undefined")
    except OSError:
        pass
    command = [genv_run, "--compile", "--job", job, "--ro", os.path.join(repo, "genv"),
               "--ro", os.path.join(build, "genv"), "--env", "PATH=/usr/bin:/bin", "--env", "HOME=" + job, "--",
               compiler, "-std=c++20", "-O2", *compiled, "-I" + repo, os.path.join(build, "genv", "libgenv.a"),
               *flags, "-o", program]
    r = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    try:
        result = json.loads(r.stdout.decode("utf-8").strip().splitlines()[-1])
    except (ValueError, IndexError):
        return None, "did not compile: the runner gave no result", ""
    if result["words"] == "exit status 0" and os.path.isfile(program) and not os.path.islink(program):
        return program, "", ""
    output = kept_output(job) if result["how"] != "not_started" else ""
    why = first_error(output) if result["how"] == "exited" else result["words"]
    return None, "did not compile: " + (why or result["words"]), output


def folders(names):
    """Each program's folder in OUT: its name as plain text, unless that is one of grade.py's own files
    or another program's."""
    taken, out = set(names) | set(OWN_FILES), {}
    for name in names:
        folder = name
        if folder in OWN_FILES or escaped(folder) != folder:
            folder = escaped(folder)
            while folder in taken:
                folder = "_" + folder
            taken.add(folder)
        out[name] = folder
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("script", help="the genv script every program runs against")
    parser.add_argument("programs", help="the folder of programs")
    parser.add_argument("out", help="where the table, the pictures and the outputs go")
    held = parser.add_mutually_exclusive_group()
    held.add_argument("--reference", help="the program (a name in the folder) whose pictures the others are held to")
    held.add_argument("--reference-pictures", metavar="DIR",
                      help="a reference's folder from an earlier grading (in its OUT): the programs are held to"
                           " its pictures, and no reference runs")
    parser.add_argument("--timeout", type=float, default=60, help="seconds each program may run (60)")
    parser.add_argument("--beyond", type=float, default=BEYOND_RUNS, metavar="S",
                        help="seconds a program's grading may take beyond its two runs: its compile, reading its"
                             " pictures (%d)" % BEYOND_RUNS)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="programs run at once")
    parser.add_argument("--share", action="append", default=[], metavar="DIR",
                        help="a folder every program may read, read-only (the exercise's pictures, fonts)")
    parser.add_argument("--files", metavar="DIR",
                        help="a folder (the exercise's files) copied into every program's folder before each run,"
                             " read-only")
    parser.add_argument("--build", help="the build whose genv/libgenv.a students' sources are linked with"
                                         " (build/ beside tools/)")
    parser.add_argument("--runner", help="the sandboxed runner, genv-run (found in build/classroom or on the PATH)")
    parser.add_argument("--compiler", default="/usr/bin/g++",
                        help="the C++ compiler of the sources, linking with genv's library (/usr/bin/g++)")
    parser.add_argument("--source-name", metavar="NAME",
                        help="the file name each source is compiled under, in a folder of its own (its own name)")
    args = parser.parse_args()
    genv_run = runner(args.runner)

    def project(n):
        """Whether a name in PROGRAMS is a project: a folder (not a link) with a main.cpp."""
        path = os.path.join(args.programs, n)
        return not os.path.islink(path) and os.path.isdir(path) and os.path.isfile(os.path.join(path, "main.cpp"))

    names = sorted(n for n in os.listdir(args.programs)
                   if project(n) or os.path.isfile(os.path.join(args.programs, n)) and
                   (n.endswith(".cpp") or os.access(os.path.join(args.programs, n), os.X_OK)))
    build = os.path.abspath(args.build or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    compiles = [n for n in names if n.endswith(".cpp") or project(n)]
    if compiles and not os.path.isfile(os.path.join(build, "genv", "libgenv.a")):
        sys.exit("grade: the sources need genv built: no %s (--build)" % os.path.join(build, "genv", "libgenv.a"))
    if not names:
        sys.exit("grade: no programs in %s" % args.programs)
    if args.reference and args.reference not in names and args.reference + ".cpp" in names:
        args.reference += ".cpp"  # a source named as its program is
    if args.reference and args.reference not in names:
        sys.exit("grade: the reference %s is not a program in %s" % (args.reference, args.programs))
    if args.reference:  # the reference's row comes first
        names.remove(args.reference)
        names.insert(0, args.reference)
    pictures = shots(args.script)
    os.makedirs(args.out, exist_ok=True)
    out = os.path.abspath(args.out)
    shutil.rmtree(os.path.join(out, "differences"), ignore_errors=True)  # none of an earlier grading's
    folder = folders(names)
    reference = escaped(args.reference) if args.reference else None  # as the table names it
    reference_folder = os.path.join(out, folder[args.reference]) if args.reference else None
    # The reference's shots as its first run left them ({shot: size, or why not read}), for the others to
    # be held to. Its grading is the first to start, and tells as soon as its first run is over.
    reference_found, reference_ready = {}, threading.Event()
    if args.reference_pictures:  # made before: there already
        if not os.path.isdir(args.reference_pictures):
            sys.exit("grade: no folder %s of the reference's pictures" % args.reference_pictures)
        reference = EARLIER_REFERENCE
        reference_folder = os.path.abspath(args.reference_pictures)
        reference_found.update(run_pictures(reference_folder, pictures, saved_too=False)[0])
        reference_ready.set()
    if args.files and not os.path.isdir(args.files):
        sys.exit("grade: no folder %s of files for the programs" % args.files)

    # What a program sees of the teacher's: copies of the script and of the program, each alone in a
    # folder of its own that the sandbox shows read-only, so nothing a program does reaches the originals.
    stage = tempfile.mkdtemp(prefix="grade-")
    try:
        os.chmod(stage, 0o755)
        script = os.path.join(stage, "script", os.path.basename(args.script))
        os.mkdir(os.path.dirname(script), 0o755)
        shutil.copyfile(args.script, script)
        os.chmod(script, 0o644)
        shared = [os.path.abspath(d) for d in args.share]

        def grade_program(k, name):
            """One program's row: compiled if a source, run twice, its pictures read and compared."""
            deadline = time.monotonic() + 2 * args.timeout + args.beyond
            where = os.path.join(stage, str(k))
            os.mkdir(where, 0o755)
            mine, again = os.path.join(out, folder[name]), os.path.join(where, "again")
            first = second = None
            messages = ""
            given = given_files(os.path.join(args.programs, name), args.files)
            given_names = {n for _, n in given}
            if name.endswith(".cpp") or project(name):
                program, why, messages = compile_source(genv_run, os.path.join(args.programs, name), where, build,
                                                        args.compiler, args.source_name)
                if not program:
                    clear(mine)
                    first = second = (why, "", 0, 0.0)
            else:
                program = os.path.join(where, name)
                shutil.copyfile(os.path.join(args.programs, name), program)
                os.chmod(program, 0o755)
            if not first:
                first = run(genv_run, program, script, mine, args.timeout, shared, given)
            found, saved, odd = run_pictures(mine, pictures, given=given_names)
            if name == args.reference:
                reference_found.update(found)
                reference_ready.set()
            # Run again, to show a program whose pictures or ending are not the same every time.
            if not second:
                second = run(genv_run, program, script, again, args.timeout, shared, given)
            found_again = run_pictures(again, pictures, saved_too=False)[0] if program else found
            held = bool(reference) and name != args.reference
            if held:  # waiting for the reference is no part of this program's time
                waited = time.monotonic()
                reference_ready.wait()
                deadline += time.monotonic() - waited

            # The decoder's tasks: each shot against the second run's and the reference's, else read alone;
            # then each picture it saved, read to see that it is one.
            job = os.path.join(where, "compare")
            tasks, uses = [], []
            for i, shot in enumerate(pictures):
                if isinstance(found[shot], str):
                    continue
                path = os.path.join(mine, shot)
                if program and not isinstance(found_again[shot], str):
                    tasks.append(["same", path, os.path.join(again, shot)])
                    uses.append(("same", shot))
                if held and not isinstance(reference_found.get(shot, "missing"), str):
                    tasks.append(["against", path, os.path.join(reference_folder, shot), os.path.join(job, "%d.png" % i)])
                    uses.append(("against", shot))
                if not uses or uses[-1][1] != shot:
                    tasks.append(["read", path])
                    uses.append(("read", shot))
            for picture in saved:
                if not isinstance(found[picture], str):
                    tasks.append(["read", os.path.join(mine, picture)])
                    uses.append(("read", picture))
            readable = [mine, again] + ([reference_folder] if held else [])
            answers = dict(zip(uses, compare(genv_run, tasks, readable, job, deadline - time.monotonic())))

            def status(picture):
                """"ok" when the decoder read it, else why not."""
                if isinstance(found[picture], str):
                    return found[picture]
                said = [a for (_, p), a in answers.items() if p == picture]
                return next((a["first"] for a in said if isinstance(a, dict)), said[0] if said else OUT_OF_TIME)

            cells, there, drawn = [], [], []
            for i, shot in enumerate(pictures):
                mine_is, cell, difference = status(shot), "", False
                against = answers.get(("against", shot))
                if mine_is != "ok":
                    cell = mine_is
                elif name == args.reference:
                    cell = 0
                elif not reference:
                    cell = ""
                elif reference_found.get(shot, "missing") == "missing":  # a picture the reference never took
                    cell = "taken; %s took none" % reference
                elif isinstance(reference_found[shot], str) or (isinstance(against, dict) and against["second"] != "ok"):
                    cell = "no reference"
                elif not isinstance(against, dict):
                    cell = against or OUT_OF_TIME
                else:
                    cell = against["differing"]
                    drawn_file = os.path.join(job, "%d.png" % i)
                    if cell and os.path.isfile(drawn_file):
                        to = os.path.join(out, "differences", folder[name], "%d.png" % (i + 1))
                        os.makedirs(os.path.dirname(to), exist_ok=True)
                        shutil.move(drawn_file, to)
                        difference = True
                cells.append(cell)
                there.append(mine_is == "ok")
                drawn.append(difference)

            differ, unsure = [], ""  # unsure: why a shot's two pictures were not compared
            for shot in pictures:
                a, b = found[shot], found_again[shot]
                if isinstance(a, str) or isinstance(b, str):
                    if a != b:
                        differ.append(shot)
                    continue
                same = answers.get(("same", shot))
                if not isinstance(same, dict):
                    unsure = same or OUT_OF_TIME
                elif same["first"] != same["second"] or same["differing"]:
                    differ.append(shot)
            if first[0].split(",")[0] != second[0].split(",")[0]:
                differ.insert(0, "how it ended (%s)" % second[0])
            twice = "differ: " + ", ".join(differ) if differ else "not compared: " + unsure if unsure else "same"
            if not program:  # it never ran
                twice = ""

            notes = []
            if odd:
                listed = ", ".join("'%s'" % shown(n) for n in odd[:NAMES_LISTED])
                more = " and %d more" % (len(odd) - NAMES_LISTED) if len(odd) > NAMES_LISTED else ""
                notes.append("%s%s not shown: %s" % (listed, more, "its name is not plain text" if len(odd) == 1
                                                       else "names that are not plain text"))
            past = sum(1 for p in saved if isinstance(found[p], str) and found[p].startswith("not read: past"))
            if past:
                notes.append("%d more not read: a run's pictures are read up to %d files and %d MiB"
                             % (past, PICTURES_PER_RUN, PICTURE_BYTES_PER_RUN >> 20))
            late = sum(1 for p in saved if not isinstance(found[p], str) and status(p) == OUT_OF_TIME)
            if late:
                notes.append("%d not read: %s" % (late, OUT_OF_TIME))
            return {"name": name, "words": first[0], "output": first[1], "size": first[2], "seconds": first[3],
                    "twice": twice, "cells": cells, "there": there, "drawn": drawn,
                    "saved": [p for p in saved if status(p) == "ok"], "saved_words": "; ".join(notes),
                    "compile_messages": messages}

        def grade_one(k, name):
            try:
                return grade_program(k, name)
            finally:
                if name == args.reference:  # also when it failed: the others are not kept waiting
                    reference_ready.set()

        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            rows = list(pool.map(grade_one, range(len(names)), names))
    finally:
        shutil.rmtree(stage, ignore_errors=True)

    ended_well = sum(1 for row in rows if row["words"] == "exit status 0" or row["words"].startswith("exit status 0,"))
    summary = "%d programs: %d ended with exit status 0, %d did not" % (len(rows), ended_well, len(rows) - ended_well)
    unsteady = sum(1 for row in rows if row["twice"].startswith("differ"))
    if unsteady:
        summary += "; %d differed between two runs" % unsteady
    if reference and pictures:
        # A shot the reference never took (one after the key that quits it) is matched by taking none; a
        # program that took no picture at all (one that crashed at once) matches nothing.
        if args.reference:
            held_to, others = rows[0]["cells"], rows[1:]
        else:  # pictures made before: each taken one counts as the reference's own row would
            held_to = [0 if not isinstance(reference_found.get(s, "missing"), str) else reference_found.get(s, "missing")
                       for s in pictures]
            others = rows
        same = sum(1 for row in others if 0 in [c for c in row["cells"] if isinstance(c, int)] and
                   all(cell == 0 if ref == 0 else cell == "missing" if ref == "missing" else True
                       for cell, ref in zip(row["cells"], held_to)))
        summary += "; %d of the %s%d took every picture as %s did" % (same, "other " if args.reference else "",
                                                                      len(others), reference)

    # Every name in the tables as plain text, whatever the programs called their files.
    with open(os.path.join(out, "results.csv"), "w", newline="", encoding="utf-8", errors="backslashreplace") as f:
        w = csv.writer(f)
        w.writerow(["program", "result", "output", "output size", "seconds", "two runs"] +
                   ["%s differing pixels" % s for s in pictures])
        for row in rows:
            w.writerow([escaped(row["name"]), row["words"], row["output"], row["size"], "%.1f" % row["seconds"],
                        row["twice"]] + row["cells"])

    def results_json():
        """The table for programs: each picture with its file and difference picture, as paths in OUT."""
        programs = []
        for row in rows:
            shots_of = []
            where = folder[row["name"]]
            for k, (shot, cell, there, drawn) in enumerate(zip(pictures, row["cells"], row["there"], row["drawn"])):
                counted = not isinstance(cell, str)
                shots_of.append({
                    "shot": shot, "file": where + "/" + shot if there else None,
                    "differing": cell if counted else None,
                    "difference": "differences/%s/%d.png" % (where, k + 1) if drawn else None,
                    "words": ("%d pixels differ" % cell if cell else "equal") if counted else cell})
            programs.append({"program": escaped(row["name"]), "result": row["words"], "output": row["output"],
                             "output_size": row["size"], "seconds": round(row["seconds"], 3),
                             "two_runs": row["twice"], "pictures": shots_of,
                             "saved": [where + "/" + p for p in row["saved"]], "saved_words": row["saved_words"],
                             "compile_messages": row["compile_messages"]})
        return {"script": os.path.basename(args.script), "reference": reference, "shots": pictures,
                "summary": summary, "programs": programs}

    # Written whole, then renamed: a reader never finds half of it.
    with open(os.path.join(out, "results.json.part"), "w", encoding="utf-8") as f:
        json.dump(clean(results_json()), f, ensure_ascii=False)
    os.replace(os.path.join(out, "results.json.part"), os.path.join(out, "results.json"))

    e = html.escape
    page = ["<!DOCTYPE html>", '<html><head><meta charset="utf-8"><title>%s</title>' % e(os.path.basename(args.script)),
            "<style>table{border-collapse:collapse}td,th{border:1px solid #999;padding:4px;vertical-align:top}"
            "pre{max-width:30em;max-height:12em;overflow:auto;margin:0}"
            # Every picture as a thumbnail of one size, whatever its own; a click opens it whole.
            "img{width:160px;height:120px;object-fit:contain;image-rendering:pixelated;background:#ddd}"
            ".ref{background:#eef}</style></head><body>",
            "<h1>%s</h1>" % e(os.path.basename(args.script)),
            "<p>%d programs of %s%s</p>" % (len(names), e(args.programs),
                                          ", held to %s" % e(reference) if reference else ""),
            '<p class="summary">%s</p>' % e(summary),
            "<table><tr><th>program</th><th>result</th><th>seconds</th><th>output</th>" +
            "".join("<th>%s</th>" % e(s) for s in pictures) + "<th>pictures it saved</th></tr>"]
    for row in rows:
        name, where = row["name"], folder[row["name"]]
        line = '<tr class="ref">' if name == args.reference else "<tr>"
        marked = "<br><b>two runs %s</b>" % e(row["twice"]) if row["twice"].startswith("differ") else ""
        line += "<td>%s</td><td>%s%s</td><td>%.1f</td>" % (e(escaped(name)), e(row["words"]), marked, row["seconds"])
        line += "<td><pre>%s</pre>%s</td>" % (e(row["output"][:SHOWN]),
                                              "%d bytes in all" % row["size"] if row["size"] > SHOWN else "")
        for k, (shot, cell, there, drawn) in enumerate(zip(pictures, row["cells"], row["there"], row["drawn"])):
            src = urllib.parse.quote(where) + "/" + urllib.parse.quote(shot)
            img = '<a href="%s"><img src="%s" alt="%s"></a>' % (e(src), e(src), e(shot)) if there else ""
            if drawn:
                diff = "differences/%s/%d.png" % (urllib.parse.quote(where), k + 1)
                img += '<a href="%s"><img src="%s" alt="where %s differs"></a>' % (e(diff), e(diff), e(shot))
            img += "<br>" if img else ""
            what = cell if isinstance(cell, str) else "%d pixels differ" % cell
            line += "<td>%s%s</td>" % (img, e(what))
        line += "<td>%s%s</td>" % ("".join(
            '<a href="%s"><img src="%s" alt="%s"></a>' % (e(src), e(src), e(picture)) for picture in row["saved"]
            for src in [urllib.parse.quote(where) + "/" + urllib.parse.quote(picture)]), e(row["saved_words"]))
        page.append(line + "</tr>")
    page.append("</table></body></html>")
    with open(os.path.join(out, "index.html"), "w", encoding="utf-8", errors="backslashreplace") as f:
        f.write("\n".join(page) + "\n")
    print(utf8("grade: %s; table in %s" % (summary, os.path.join(args.out, "index.html"))))


if __name__ == "__main__":
    main()
