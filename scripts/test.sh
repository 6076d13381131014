#!/bin/sh
# Builds everything and runs every test: in the normal build, in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, and once more in the
# normal build on the second SDL 1.2 (the compatibility layer on SDL2); then
# runs each fuzz target for a bounded time, then the Windows build's tests
# under wine (scripts/windows_test.sh), and last the web build's tests
# (scripts/web_test.sh). Window tests run against a virtual X display that this
# script starts and stops.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)

. ./scripts/virtual_display.sh
# Here every test must run: one that lacks its display, font or tool fails, saying which.
export GENV_NO_SKIP=1

# Which SDL 1.2 each pass must run on; tests check it against the library
# really loaded (tests/genv/sdl_flavour_test.cpp, and the window tests' programs).
export GENV_EXPECT_SDL=classic

for variant in build build-asan; do
  if [ $variant = build-asan ]; then
    cmake -S . -B $variant -DCMAKE_BUILD_TYPE=Debug -DGENV_SANITIZE=ON >/dev/null
  else
    cmake -S . -B $variant -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build $variant -j "$jobs"
  (cd $variant && ctest --output-on-failure -j "$jobs")
done

# One seed gives the same trajectory bit for bit in both builds.
cmp build/trajectory.txt build-asan/trajectory.txt

# The same tests on the compatibility layer, which setup.sh unpacked into the build.
lib=$(find build/sdl12-compat -name libSDL-1.2.so.0 2>/dev/null | head -n 1)
[ -n "$lib" ] || { echo "test: the compatibility layer's libSDL-1.2.so.0 is missing from build/sdl12-compat"; exit 1; }
compat=$(realpath "$(dirname "$lib")")  # absolute: ctest runs the tests from inside build/
LD_LIBRARY_PATH=$compat ldd build/simulation/lambs_and_wolves | grep -q "$compat/libSDL-1.2.so.0" ||
  { echo "test: the program does not load the compatibility layer's SDL from $compat"; exit 1; }
# Run as on a desktop: a display in DISPLAY and a D-Bus session, both of which
# SDL2 beneath the layer connects to when it starts (tests/valgrind.supp).
(cd build && DISPLAY=$GENV_TEST_DISPLAY dbus-run-session -- \
  env GENV_EXPECT_SDL=compat LD_LIBRARY_PATH="$compat" ctest --output-on-failure -j "$jobs")

# Fuzz each target for a bounded time (a sanitizer build of its own, with clang).
./scripts/fuzz.sh 30

# The suites and windows under wine, on this run's display.
./scripts/windows_test.sh

# The suites in node and the pages in headless Chromium, on this run's display.
./scripts/web_test.sh

echo "test: all tests passed (normal, sanitizer, SDL 1.2 on SDL2, on Windows under wine, in the browser) and fuzzing found nothing"
