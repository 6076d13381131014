"""A program slower than its timer (25 ms of work per 10 ms tick) loses no key:
after it has run long enough for unread ticks to have filled SDL's queue, every
key of a typed series reaches it, in order, and Escape ends it.

Usage: slow_reader.py <slow_reader program>
"""
import sys
import time

from xwindow import Program, check, run_test, test_display

# SDL's queue holds 127 events; ticks piling up at 60 a second would fill it
# in about 2 s.
BEHIND_FOR = 4.0
TEXT = "thequickbrownfox0123456789"
PROMPT_END = 10


def main():
    with Program(sys.argv[1], test_display()) as p:
        p.find_window()
        p.focus()
        time.sleep(BEHIND_FOR)
        check(p.running(), "the program ended before the keys: %r" % (p.output(),))
        typed_at = time.monotonic()
        p.type(TEXT)
        p.key("Escape")
        if p.wait(PROMPT_END) is None:
            check(False, "Escape did not end the program within %d s; keys received: %r"
                        % (PROMPT_END, p.output()[0]))
        out, err = p.output()
        lines = out.splitlines()
        check(p.status == 0 and err == "" and lines and lines[-1].startswith("end after "),
              "ended with status %s, stdout %r, stderr %r" % (p.status, out, err))
        received = "".join(chr(int(n)) for n in lines[:-1])
        check(received == TEXT, "typed %r, received %r" % (TEXT, received))
        print("slow reader: %d keys typed after %g s behind, all received; %s, %.1f s after typing began"
              % (len(TEXT), BEHIND_FOR, lines[-1], time.monotonic() - typed_at))


if __name__ == "__main__":
    run_test(main)
