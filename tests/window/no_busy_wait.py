"""Between ticks the program sleeps in the event wait instead of spinning:
over two seconds it uses a small part of one processor.

Usage: no_busy_wait.py <program> <largest share of one processor, percent>
"""
import sys
import time

from xwindow import Program, check, run_test, test_display

PERIOD = 2.0


def main():
    program, limit = sys.argv[1], float(sys.argv[2])
    with Program(program, test_display()) as p:
        p.find_window()
        time.sleep(0.5)  # past start-up
        cpu, start = p.cpu_seconds(), time.monotonic()
        time.sleep(PERIOD)
        check(p.running(), "the program ended while being watched")
        share = 100 * (p.cpu_seconds() - cpu) / (time.monotonic() - start)
        print("processor share: %.0f%%" % share)
        check(share < limit, "the program used %.0f%% of a processor (limit %g%%): it does not wait"
              % (share, limit))


if __name__ == "__main__":
    run_test(main)
