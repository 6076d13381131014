"""Figures of the web pages for docs/performance.md: each page's size (wasm +
js, and gzipped), the time from opening the page to its first frame, and for
the animation the ticks per second over a run and the time the browser takes
to write one frame. Needs build-web/ (scripts/web.sh).

Usage: /usr/bin/python3 tools/web_figures.py [seconds of animation, default 15]
"""
import gzip
import os
import statistics
import sys
import time

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(root, "tests", "web"))
from browser import Browser, Server  # noqa: E402

PAGES = ["lambs_and_wolves", "examples/example_text", "examples/example_input", "examples/example_sprite"]


def size(path):
    with open(path, "rb") as f:
        data = f.read()
    return len(data), len(gzip.compress(data, 9))


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 15
    web = os.path.join(root, "build-web")
    server = Server(web)
    print("| Page | wasm + js | gzipped | first frame after (median of 5 loads) |")
    print("|---|---|---|---|")
    with Browser() as b:
        for page in PAGES:
            raw = [size(os.path.join(web, page + ext)) for ext in (".wasm", ".js")]
            starts = []
            for _ in range(5):
                b.open(server.url + page + ".html")
                b.wait_for("window.genvTest && genvTest.frames > 0", "a first frame")
                starts.append(b.js("genvTest.times[0]"))
            print("| %s | %.0f kB | %.0f kB | %.0f ms |" % (
                page, sum(r[0] for r in raw) / 1000, sum(r[1] for r in raw) / 1000, statistics.median(starts)))

        b.open(server.url + "lambs_and_wolves.html")
        b.wait_for("window.genvTest && genvTest.frames > 0", "a first frame")
        time.sleep(seconds)
        times = b.js("genvTest.times")
        put_ms = b.js("genvTest.putMs")
        ended = b.js("document.body.dataset.exited !== undefined")
    # The first frame shows the start positions; ticks are the frames after it.
    ticks = times[1:]
    span = (ticks[-1] - ticks[0]) / 1000
    gaps = sorted(b - a for a, b in zip(ticks, ticks[1:]))
    print()
    print("animation: %d ticks in %.2f s: %.3f ticks/s%s; interval min / median / max %.1f / %.1f / %.1f ms;"
          " writing a frame %.3f ms" % (
              len(ticks), span, (len(ticks) - 1) / span, " (the lambs ran out)" if ended else "",
              gaps[0], gaps[len(gaps) // 2], gaps[-1], put_ms / len(times)))
    server.close()


if __name__ == "__main__":
    main()
