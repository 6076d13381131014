# Sourced by the test scripts: starts Xvfb on a free display, exports it as
# GENV_TEST_DISPLAY, and stops it when the sourcing script exits. -noreset
# because SDL opens, closes and reopens the display at start-up, and a
# resetting server can refuse the reopen.
n=87
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1024x768x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT INT TERM
i=0
while [ ! -e "/tmp/.X11-unix/X$n" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -e "/tmp/.X11-unix/X$n" ] || { echo "test: the virtual display :$n did not start (Xvfb)"; exit 1; }
export GENV_TEST_DISPLAY=":$n"
