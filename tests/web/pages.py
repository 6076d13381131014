"""Each program as a web page in headless Chromium: it loads, its picture is
the desktop's (TrueType text aside), it moves, keys and clicks reach it, save
offers the picture as a download, Escape ends the examples, and the page's
close button ends the animation with its closing text on the page; a page
built from a folder of one's own finds the files it loads, and is titled in UTF-8;
a page's sound is the desktop's, sample for sample, once a key has started it.

Usage: pages.py <build-web> <desktop build>   (GENV_TEST_DISPLAY: an X display
for the desktop runs the pages are compared with)
"""
import glob
import importlib.util
import os
import struct
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "window"), os.path.join(here, "..", "window", "examples")]

from browser import SOUND_HOOK, Browser, Failure, Server, check, frame_sum  # noqa: E402
from first_frame import check_frame  # noqa: E402
from pictures import load_bmp, wait_for_bmp, xdotool  # noqa: E402
from xwindow import Image, Program  # noqa: E402


def load(name, path):
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


# The desktop test of the input example: what its window shows after each action.
input_test = load("input_example_test", os.path.join(here, "..", "window", "examples", "input.py"))

CLOSING_TEXT = "\n      Elfogytak a baranyok!\n"
# Rows of the text example that hold TrueType text, which may differ from the desktop's.
TRUETYPE_ROWS = range(120, 215)


def image(frame):
    w, h, rows = frame
    return Image(w, h, rows)


def wait_frames(b, n, what, timeout=20):
    b.wait_for("window.genvTest && genvTest.frames >= %d" % n, what, timeout)


def wait_exit(b, what):
    status = b.wait_for("document.body.dataset.exited", "the end of the program after " + what, 10)
    check(status == "0", "the program ended with status %s after %s" % (status, what))


def wait_download(folder, name, timeout=10):
    """The BMP the page offered, once the browser has written all of it."""
    path = os.path.join(folder, name)
    deadline = time.monotonic() + timeout
    while True:
        if os.path.exists(path) and not glob.glob(os.path.join(folder, "*.crdownload")):
            with open(path, "rb") as f:
                data = f.read()
            if len(data) >= 6 and int.from_bytes(data[2:6], "little") == len(data):
                os.rename(path, path + ".seen")
                return data, load_bmp(path + ".seen")
        check(time.monotonic() < deadline, "no download of %s within %d s" % (name, timeout))
        time.sleep(0.05)


def desktop_picture(program, display, args=(), save_key=None, saved=None):
    """The desktop's window of a program that draws once, and optionally the BMP a key saves."""
    with Program(program, display, args=args) as p:
        p.find_window()
        time.sleep(0.5)
        shot = p.screenshot()
        data = None
        if save_key:
            p.focus()
            p.key(save_key)
            wait_for_bmp(p, saved)
            with open(saved, "rb") as f:
                data = f.read()
        p.key("Escape")
        p.wait(10)
        return shot, data


def same_rows(a, b, rows):
    return [y for y in rows if a.rows[y] != b.rows[y]]


def test_animation(b, url):
    b.open(url + "lambs_and_wolves.html")
    wait_frames(b, 1, "a first frame")
    first = image(b.frame("first"))
    check((first.width, first.height) == (500, 500), "the field is %dx%d" % (first.width, first.height))
    check_frame(first)
    # genv's script leaves no loop variable behind for the page's own script to trip on.
    check(not b.js("Object.prototype.hasOwnProperty.call(window, 'f')"), "genv's page script left a global f")
    # The animation sets no title: its window takes the program's name, the page's file without .html.
    title = b.js("document.title")
    check(title == "lambs_and_wolves", "the untitled animation's page is titled %r" % title)
    wait_frames(b, 10, "ten frames")
    later = image(b.frame())
    check_frame(later)
    check(later.rows != first.rows, "the herds did not move in ten frames")
    # Keys and clicks reach the animation, which goes on regardless.
    b.key("Escape", "Escape", key_code=27)
    b.mouse("mousePressed", 250, 250, "left", 1)
    b.mouse("mouseReleased", 250, 250, "left")
    n = b.frames()
    wait_frames(b, n + 5, "frames after keys and a click")
    check(b.js("Module.genvEvents.length") == 0, "the program did not read the keys and the click")
    check(b.js("document.getElementById('output').textContent") == "", "text shown while running")
    b.js("document.getElementById('close').click()")
    wait_exit(b, "the close button")
    shown = b.js("document.getElementById('output').textContent")
    check(shown == CLOSING_TEXT, "the page shows %r after the close, not the closing text" % shown)


def test_text(b, url, downloads, build, display):
    program = os.path.join(build, "examples", "example_text")
    # Without the font every line is the built-in font's: the same picture to the bit.
    missing = "/no/such/font.ttf"
    b.open(url + "examples/example_text.html?" + missing)
    wait_frames(b, 1, "the text without a font")
    web = image(b.frame("first"))
    desk, _ = desktop_picture(program, display, args=[missing])
    check((web.width, web.height) == (500, 300), "the window is %dx%d" % (web.width, web.height))
    wrong = same_rows(web, desk, range(300))
    check(not wrong, "without the font, rows %s differ from the desktop's" % wrong[:10])
    b.key("Escape", "Escape", key_code=27)
    wait_exit(b, "Escape")

    # With the bundled font: the same picture but for the TrueType lines, and the same BMP file.
    b.open(url + "examples/example_text.html")
    wait_frames(b, 1, "the text")
    web = image(b.frame("first"))
    desk, desk_bmp = desktop_picture(program, display, save_key="s", saved="text.bmp")
    wrong = same_rows(web, desk, [y for y in range(300) if y not in TRUETYPE_ROWS])
    check(not wrong, "rows %s differ from the desktop's" % wrong[:10])
    check(any(web.rows[y] != [web.rows[0][0]] * 500 for y in TRUETYPE_ROWS), "no TrueType text drawn")
    b.key("s", "KeyS", "s", 83)
    data, saved = wait_download(downloads, "text.bmp")
    check(saved.rows == web.rows, "the saved text.bmp is not the page's picture")
    check(data[:54] == desk_bmp[:54], "text.bmp's header differs from the desktop's")
    wrong = same_rows(saved, load_bmp_bytes(desk_bmp), [y for y in range(300) if y not in TRUETYPE_ROWS])
    check(not wrong, "text.bmp rows %s differ from the desktop's" % wrong[:10])
    b.key("Escape", "Escape", key_code=27)
    wait_exit(b, "Escape")


def load_bmp_bytes(data):
    with tempfile.NamedTemporaryFile(suffix=".bmp") as f:
        f.write(data)
        f.flush()
        return load_bmp(f.name)


# The desktop test's actions as the page's keyboard and mouse give them.
def input_actions(b):
    x, y = input_test.SPOT
    return [
        (lambda: b.key("a", "KeyA", "a", 65), "a"),
        (lambda: b.key("\u0151", "BracketLeft", "\u0151", 219), "o with double acute"),
        (lambda: b.key("F2", "F2", key_code=113), "F2"),
        (lambda: b.key("ArrowUp", "ArrowUp", key_code=38, up=False), "Up down"),
        (lambda: b.key("ArrowUp", "ArrowUp", key_code=38, down=False), "Up up"),
        (lambda: b.mouse("mouseMoved", x, y), "a move"),
        (lambda: b.mouse("mousePressed", x, y, "right", 2), "right button down"),
        (lambda: b.mouse("mouseReleased", x, y, "right"), "right button up"),
        (lambda: (b.mouse("mousePressed", x, y, "left", 1), b.mouse("mouseReleased", x, y, "left")), "a click"),
        (lambda: b.key("F2", "F2", key_code=113), "F2 again"),
    ]


def test_input(b, url, downloads, build):
    screen = input_test.Screen(os.path.join(build, "tests", "window", "examples", "text_picture"))
    b.open(url + "examples/example_input.html")

    def wait_shows(key, mouse, what):
        deadline = time.monotonic() + 10
        while True:
            wait_frames(b, 1, "a frame")
            shown = image(b.frame())
            if screen.shows(shown, key, mouse):
                return shown
            check(time.monotonic() < deadline, "after %s the page differs from the desktop's picture: %s"
                  % (what, screen.differences(shown, key, mouse)))
            time.sleep(0.05)

    key, mouse = input_test.NO_KEY, input_test.NOT_MOVED
    wait_shows(key, mouse, "the start")
    for (act, what), (_, new_key, new_mouse, saves) in zip(input_actions(b), input_test.ACTIONS):
        act()
        if saves:
            _, saved = wait_download(downloads, "input.bmp")
            check(screen.shows(saved, key, mouse), "input.bmp after %s differs from the picture before it: %s"
                  % (what, screen.differences(saved, key, mouse)))
        key, mouse = new_key, new_mouse
        wait_shows(key, mouse, what)
    # A drag off the canvas goes on at its nearest edge, and its release is heard there.
    b.mouse("mousePressed", 50, 50, "left", 1)
    wait_shows(key, b"50, 50  left button down", "a press for a drag")
    b.mouse("mouseMoved", 450, 260, buttons=1)
    wait_shows(key, b"399, 199", "a drag off the canvas")
    b.mouse("mouseReleased", 450, 260, "left")
    mouse = b"399, 199  left button up"
    wait_shows(key, mouse, "a release off the canvas")
    # A held key's repeated presses are not events: SDL 1.2 repeats no key unless asked.
    b.key("b", "KeyB", "b", 66, up=False, repeat=True)
    b.wait_for("Module.genvEvents.length == 0", "the repeated press read")
    wait_frames(b, b.frames() + 2, "two more ticks")
    wait_shows(key, mouse, "a repeated press of b")
    first = screen.ticks(image(b.frame()))
    time.sleep(0.5)
    later = screen.ticks(wait_shows(key, mouse, "waiting"))
    check(later > first, "the ticks went from %d to %d in half a second" % (first, later))
    check_page_keys(b)
    b.key("Escape", "Escape", key_code=27)
    wait_exit(b, "Escape")


def check_page_keys(b):
    """What the page hands genv for keys (kind, SDL symbol, character, modifiers,
    place), taken from its queue before the program can read it: a key's symbol is
    its unshifted character, modifiers come along, a key without a symbol has one
    place number for its press and its release, and the page's focus loss is told."""
    sent = b.js("""(() => {
        const q = Module.genvEvents, from = q.length;
        const key = (type, init) => document.dispatchEvent(new KeyboardEvent(type, init));
        key('keydown', {key: '!', code: 'Digit1', shiftKey: true});
        key('keydown', {key: 's', code: 'KeyS', ctrlKey: true});
        key('keydown', {key: 'S', code: 'KeyS', shiftKey: true});
        key('keydown', {key: '\u0151', code: 'BracketLeft'});
        key('keyup', {key: '\u0151', code: 'BracketLeft'});
        window.dispatchEvent(new Event('blur'));
        return q.slice(from);
    })()""")
    check(len(sent) == 6, "the page queued %r" % (sent,))
    want = [[1, ord("1"), ord("!"), 0x1], [1, ord("s"), ord("s"), 0x40], [1, ord("s"), ord("S"), 0x1],
            [1, 0, 0x151, 0], [2, 0, 0x151, 0], [7, 0, 0, 0]]
    check([e[:4] for e in sent] == want, "the page queued %r, expected %r" % ([e[:4] for e in sent], want))
    places = [e[4] for e in sent[:5]]
    check(places[0] != places[1] and places[1] == places[2] and places[3] == places[4] != 0
          and places[3] not in places[:3], "the keys' places are %r" % (places,))


SPRITE_COLOURS = {(0, 60, 120), (0, 80, 150), (255, 160, 0), (255, 200, 60), (0, 0, 60)}


def test_sprite(b, url, downloads):
    b.open(url + "examples/example_sprite.html")
    wait_frames(b, 1, "a first frame")
    first = image(b.frame("first"))
    check((first.width, first.height) == (400, 300), "the window is %dx%d" % (first.width, first.height))
    check(first.colors() == SPRITE_COLOURS, "the first frame has colours %s" % sorted(first.colors()))
    wait_frames(b, 5, "five frames")
    check(image(b.frame()).rows != first.rows, "the fish did not move")
    b.key("x", "KeyX", "x", 88)
    data, saved = wait_download(downloads, "sprite.bmp")
    check(frame_sum(saved.rows) in b.frame_sums(), "the saved sprite.bmp is none of the frames the page showed")
    check(frame_sum(image(b.frame()).rows) in b.frame_sums(), "the frame checksums differ from the page's")
    b.key("Escape", "Escape", key_code=27)
    wait_exit(b, "Escape")


def test_own(b, url):
    """A page built by web.sh from a folder of its own: its files are where it loads them."""
    b.open(url + "own.html")
    # The program ends at once, maybe before the page's body is there to be asked.
    status = b.wait_for("document.body && document.body.dataset.exited", "the end of the program", 20)
    check(status == "0", "the program ended with status %s" % status)
    said = b.js("document.getElementById('output').textContent")
    check(said == "picture 30x18, font loaded\n", "the page says %r" % said)
    title = b.js("document.title")
    check(title == "Kígyó – genv", "the page is titled %r" % title)


def test_sound(b, url, build):
    """The page's samples are the desktop's: examples/hit.wav as a scripted run writes it, from its
    first sound on; a play before the first key, at another volume, is not heard later."""
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "commands.txt"), "w") as f:
            f.write("play 0\n")
        with open(os.path.join(work, "test.script"), "w") as f:
            f.write("key a\nwait 200\n")
        probe = os.path.join(build, "tests", "genv", "sound", "sound_probe")
        hit = os.path.join(here, "..", "..", "examples", "hit.wav")
        env = dict(os.environ, GENV_SCRIPT="test.script", GENV_AUDIO="out.wav")
        env.pop("SDL_VIDEODRIVER", None)
        check(subprocess.run([probe, "commands.txt", hit], cwd=work, env=env).returncode == 0,
              "the desktop's scripted run failed")
        with open(os.path.join(work, "out.wav"), "rb") as f:
            data = f.read()[44:]
    desktop = list(struct.unpack("<%dh" % (len(data) // 2), data))
    b.call("Page.addScriptToEvaluateOnNewDocument", source=SOUND_HOOK)
    b.open(url + "sound_page.html")
    wait_frames(b, 1, "the page's first frame")
    time.sleep(0.5)  # the play before the key has long ended by now
    b.key("a", "KeyA", "a", key_code=65)
    b.wait_for("window.genvSound.node !== null", "the page's player, started by the key")

    def from_first_sound(samples):
        first = next((i for i, v in enumerate(samples) if v), len(samples))
        return samples[first - first % 2:]

    # The sound, from its first sample that is not 0 to its last.
    want = from_first_sound(desktop)
    want = want[:max((i for i, v in enumerate(want) if v), default=0) + 1]
    check(len(want) > 1000, "the desktop's run played nothing")
    heard = []
    deadline = time.monotonic() + 10
    while len(from_first_sound(heard)) < len(want) and time.monotonic() < deadline:
        heard += b.js("genvPull(1024)")
        time.sleep(0.03)
    got = from_first_sound(heard)[:len(want)]
    check(got == want, "the page's samples differ from the desktop's: first at %s of %d"
          % (next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want))),
             len(want)))


def main():
    web, build = map(os.path.abspath, sys.argv[1:3])
    display = os.environ.get("GENV_TEST_DISPLAY")
    if not display:
        sys.exit("pages.py: GENV_TEST_DISPLAY must name an X display for the desktop runs")
    server = Server(web)
    failed = []
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        downloads = os.path.join(work, "downloads")
        os.mkdir(downloads)
        xdotool(display, "mousemove", 1000, 700)
        tests = [("lambs_and_wolves", lambda b: test_animation(b, server.url)),
                 ("example_text", lambda b: test_text(b, server.url, downloads, build, display)),
                 ("example_input", lambda b: test_input(b, server.url, downloads, build)),
                 ("example_sprite", lambda b: test_sprite(b, server.url, downloads)),
                 ("own", lambda b: test_own(b, server.url)),
                 ("sound", lambda b: test_sound(b, server.url, build))]
        only = os.environ.get("GENV_PAGE")
        for name, body in tests:
            if only and only != name:
                continue
            try:
                with Browser(downloads) as b:
                    body(b)
                print("page %s: passed" % name)
            except Failure as e:
                print("page %s: FAILED: %s" % (name, e))
                failed.append(name)
    server.close()
    if failed:
        sys.exit("pages failed: " + ", ".join(failed))


if __name__ == "__main__":
    main()
