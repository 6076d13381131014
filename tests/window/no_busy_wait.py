"""Between ticks the program sleeps in the event wait instead of spinning:
over two seconds its main thread, the one that waits for events, uses a small
part of the processor time that a busy loop running beside it gets. The
threads a library starts to draw are left out: on SDL2 beneath the
compatibility layer, Mesa's software renderer spends some 0.4 s per two
seconds on the frames however busy the machine is, which a loaded machine's
busy loop share can fall to.

Usage: no_busy_wait.py <program>
"""
import subprocess
import sys
import time

from xwindow import Program, check, cpu_seconds, run_test, test_display

PERIOD = 2.0
# A waiting program, sanitizer builds included, uses one to three percent of a
# processor. The machine may be busy, so what a spinning program would get is
# measured by a busy loop beside it; below a tenth of a processor is fine anyway.
BUSY_SHARE = 0.3
ALWAYS_FINE = 0.1 * PERIOD


def main():
    program = sys.argv[1]
    with Program(program, test_display()) as p:
        p.find_window()
        busy = subprocess.Popen([sys.executable, "-c", "while True: pass"])
        try:
            time.sleep(0.5)  # past start-up
            used, busy_used = p.main_thread_cpu_seconds(), cpu_seconds(busy.pid)
            all_used = p.cpu_seconds()
            time.sleep(PERIOD)
            check(p.running(), "the program ended while being watched")
            used, busy_used = p.main_thread_cpu_seconds() - used, cpu_seconds(busy.pid) - busy_used
            all_used = p.cpu_seconds() - all_used
        finally:
            busy.kill()
            busy.wait()
        print("processor time in %g s: main thread %.2f s (all threads %.2f s), busy loop %.2f s"
              % (PERIOD, used, all_used, busy_used))
        check(used < max(BUSY_SHARE * busy_used, ALWAYS_FINE),
              "the program's main thread used %.2f s of processor time, near the %.2f s of a busy loop: it does not wait"
              % (used, busy_used))


if __name__ == "__main__":
    run_test(main)
