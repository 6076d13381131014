# Sourced by the test scripts: starts Xvfb on a free display, exports it as
# GENV_TEST_DISPLAY, and stops it when the sourcing script exits. -noreset
# because SDL opens, closes and reopens the display at start-up, and a
# resetting server can refuse the reopen.
#
# With GENV_TEST_DISPLAYS=N set before, starts N displays: the first is
# GENV_TEST_DISPLAY, and GENV_DISPLAY_RESOURCES names a file of CTest's resources
# that lists them all as the resource "display", so that ctest
# --resource-spec-file "$GENV_DISPLAY_RESOURCES" runs N window tests at once.
displays=""
xvfbs=""
resources=$(mktemp)
trap 'kill $xvfbs 2>/dev/null || true; rm -f "$resources"' EXIT INT TERM
n=87
for _ in $(seq "${GENV_TEST_DISPLAYS:-1}"); do
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1024x768x24 -noreset -nolisten tcp >/dev/null 2>&1 &
  xvfbs="$xvfbs $!"
  i=0
  while [ ! -e "/tmp/.X11-unix/X$n" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  [ -e "/tmp/.X11-unix/X$n" ] || { echo "test: the virtual display :$n did not start (Xvfb)"; exit 1; }
  displays="$displays $n"
  n=$((n + 1))
done
first=${displays# }
export GENV_TEST_DISPLAY=":${first%% *}"
# CTest's resource ids are lower-case names: display :87 is d87 (tests/window/on_display.py).
printf '{"version": {"major": 1, "minor": 0}, "local": [{"display": [%s]}]}\n' \
  "$(for d in $displays; do printf '{"id": "d%s", "slots": 1}\n' "$d"; done | paste -sd, -)" >"$resources"
export GENV_DISPLAY_RESOURCES="$resources"
