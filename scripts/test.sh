#!/bin/sh
# Builds everything and runs every test: in the normal build, in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, and once more in the
# normal build on the second SDL 1.2 (the compatibility layer on SDL2); then
# runs each fuzz target on a fixed number of inputs, then the Windows build's
# tests under wine (scripts/windows_test.sh), and last the web build's tests
# (scripts/web_test.sh). Window tests run against virtual X displays that this
# script starts and stops, two window tests at a time, each on its own display.
#
# The tests wait on windows and programs much of the time, so the next build
# is compiled meanwhile: the sanitizer build while the normal build's tests
# run, the Windows, web and fuzzing builds while the sanitizer build's and the
# compatibility layer's run. A build that fails shows its log and fails the run.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)

GENV_TEST_DISPLAYS=2
. ./scripts/virtual_display.sh
# Here every test must run: one that lacks its display, font or tool fails, saying which.
export GENV_NO_SKIP=1

logs=$(mktemp -d)
# background NAME COMMAND...: runs a build step meanwhile, its output into a log.
background() {
  name=$1
  shift
  echo "test: building meanwhile: $name (log: $logs/$name.log)"
  "$@" >"$logs/$name.log" 2>&1 &
  eval "pid_$name=$!"
}
# finish NAME: waits for that step; when it failed, shows its log and fails the run.
finish() {
  eval "pid=\$pid_$1"
  if wait "$pid"; then
    echo "test: built: $1"
  else
    tail -n 200 "$logs/$1.log"
    echo "test: FAILED to build: $1 (its whole log: $logs/$1.log)"
    exit 1
  fi
}
# run_ctest BUILD [CTEST OPTIONS]: that build's tests, two window tests at a time.
run_ctest() {
  build=$1
  shift
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --resource-spec-file "$GENV_DISPLAY_RESOURCES" "$@"
}

# Which SDL 1.2 each pass must run on; tests check it against the library
# really loaded (tests/genv/sdl_flavour_test.cpp, and the window tests' programs).
export GENV_EXPECT_SDL=classic

# The web library that the classroom's tests compile students' programs against,
# while the normal build compiles (web.sh installs what it lacks first).
background web_library ./scripts/web.sh --lib
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
finish web_library
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DGENV_SANITIZE=ON >/dev/null
background sanitizer_build cmake --build build-asan -j "$jobs"
run_ctest build
finish sanitizer_build

# The cross builds and the fuzzing build, one after another (the first two may
# install packages), while the sanitizer build's and the layer's tests run.
cross_builds() {
  ./scripts/windows.sh --tests && ./scripts/windows.sh &&
    ./scripts/web.sh --tests && ./scripts/web.sh &&
    ./scripts/fuzz.sh --build-only
}
background cross_builds cross_builds
# The classroom's suites ran on both stores in the normal pass; here each of the
# server's paths runs once under the sanitizers (the store's own test and the
# cluster's still cover both stores' code), through the API's suites: the pages'
# suites in a browser (label browser) add nothing of the server's to them.
run_ctest build-asan -E '[.]postgresql$|^classroom[.]cluster[.]sqlite$' -LE browser

# One seed gives the same trajectory bit for bit in both builds.
cmp build/trajectory.txt build-asan/trajectory.txt

# The same tests on the compatibility layer, which setup.sh unpacked into the build.
lib=$(find build/sdl12-compat -name libSDL-1.2.so.0 2>/dev/null | head -n 1)
[ -n "$lib" ] || { echo "test: the compatibility layer's libSDL-1.2.so.0 is missing from build/sdl12-compat"; exit 1; }
compat=$(realpath "$(dirname "$lib")")  # absolute: ctest runs the tests from inside build/
LD_LIBRARY_PATH=$compat ldd build/simulation/lambs_and_wolves | grep -q "$compat/libSDL-1.2.so.0" ||
  { echo "test: the program does not load the compatibility layer's SDL from $compat"; exit 1; }
# Run as on a desktop: a display in DISPLAY and a D-Bus session, both of which
# SDL2 beneath the layer connects to when it starts (tests/valgrind.supp). The
# installed library and packages and the classroom are the normal pass's:
# nothing in them depends on which SDL runs, so they are not tested twice.
DISPLAY=$GENV_TEST_DISPLAY dbus-run-session -- env GENV_EXPECT_SDL=compat LD_LIBRARY_PATH="$compat" \
  ctest --test-dir build --output-on-failure -j "$jobs" --resource-spec-file "$GENV_DISPLAY_RESOURCES" -LE 'install|classroom'
finish cross_builds

# Each fuzz target on its fixed inputs (a sanitizer build of its own, with clang).
./scripts/fuzz.sh --fixed

# The suites and windows under wine, on this run's display.
./scripts/windows_test.sh

# The suites in node and the pages in headless Chromium, on this run's display.
./scripts/web_test.sh

rm -rf "$logs"
echo "test: all tests passed (normal, sanitizer, SDL 1.2 on SDL2, on Windows under wine, in the browser) and fuzzing found nothing"
