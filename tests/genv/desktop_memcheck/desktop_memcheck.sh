#!/bin/sh
# desktop_memcheck.sh SUPPRESSIONS SDL_START PROBE ARGS...
# Runs SDL alone (SDL_START), then genv's PROBE, under memcheck as on a desktop
# where D-Bus must start a session bus and fails to: no session bus address,
# no XDG_RUNTIME_DIR, and DISPLAY naming a display nobody serves.
# On the compatibility layer SDL alone must lose libdbus's buffer, matched by
# its entry in SUPPRESSIONS (else this run did not take that path); on classic
# SDL nothing of SUPPRESSIONS may match. The probe must pass with no error.
set -u
supp=$1 sdl_start=$2
shift 2

if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed (scripts/setup.sh installs it)"
  [ -z "${GENV_NO_SKIP:-}" ] && exit 77
  echo "FAILED: here every test must run (GENV_NO_SKIP)"
  exit 1
fi

# A display number with no server behind it, neither on a socket file nor on
# the abstract socket Xvfb also listens on.
n=4000
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] ||
      grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix; do
  n=$((n + 1))
done

log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=0

memcheck() {
  env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR DISPLAY=":$n" \
    valgrind -v --error-exitcode=1 --leak-check=full --suppressions="$supp" "$@" >"$log" 2>&1
}
# The entries of SUPPRESSIONS that matched in the last run, by name.
matched() {
  grep "used_suppression:.* $supp:" "$log" | sed 's/.*used_suppression: *[0-9]* //; s/ [^ ]*:[0-9]* suppressed:.*//'
}

if ! memcheck "$sdl_start"; then
  # SDL alone losing what SUPPRESSIONS does not match says nothing of genv.
  echo "SDL alone failed under memcheck:"; cat "$log"; exit 1
fi
echo "SDL alone (DISPLAY=:$n, no session bus): matched: $(matched | tr '\n' ';')"
case "${GENV_EXPECT_SDL:-}" in
  compat)
    matched | grep -q "D-Bus" || {
      echo "FAILED: SDL alone lost nothing inside libdbus: D-Bus's autolaunch was not tried and failed here, or the leak is gone and its suppression can go"
      failed=1
    } ;;
  classic)
    [ -z "$(matched)" ] || { echo "FAILED: on classic SDL a suppression for the layer matched"; failed=1; } ;;
esac

if ! memcheck "$@"; then
  echo "FAILED: genv's probe under memcheck:"; cat "$log"; failed=1
fi
echo "genv's probe: matched: $(matched | tr '\n' ';')"
[ "${GENV_EXPECT_SDL:-}" != classic ] || [ -z "$(matched)" ] ||
  { echo "FAILED: on classic SDL a suppression for the layer matched"; failed=1; }
exit $failed
