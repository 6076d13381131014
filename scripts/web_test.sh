#!/bin/sh
# The tests in the browser: genv's and the rules' headless suites compiled with
# em++ and run in node, each judged by its exit status and by gtest's own
# verdict (checked first on a suite that must fail), then each page in headless
# Chromium compared with the desktop programs of build/ on an X display
# (GENV_TEST_DISPLAY; one is started when it is not set). Fails loudly when it
# cannot run.
set -eu
cd "$(dirname "$0")/.."

# The desktop build the pages are compared with needs the desktop's packages too.
./scripts/setup.sh
./scripts/web.sh --tests
./scripts/web.sh
# A program of one's own in a folder outside the tree, named by paths relative to
# where web.sh is called: its picture by a name in its folder, its font by an absolute path.
own=$(mktemp -d)
mkdir -p "$own/mine/pictures"
cp tests/web/own/own.cpp "$own/mine/"
cp examples/fish.png "$own/mine/pictures/"
(cd "$own" && "$OLDPWD/scripts/web.sh" mine/own.cpp mine/pictures/fish.png /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
# The same program broken, by a compile error and by a call of nothing: web.sh
# fails, and the page built above stays as it was.
before=$(cat build-web/own.html build-web/own.js build-web/own.wasm | md5sum)
for broken in 'int main() { return nothing; }' 'int nothing(); int main() { return nothing(); }'; do
  echo "$broken" >"$own/mine/own.cpp"
  if (cd "$own" && "$OLDPWD/scripts/web.sh" mine/own.cpp) >"$own/log" 2>&1; then
    cat "$own/log"
    echo "web test: web.sh built a page of a program that does not build ($broken)" >&2
    exit 1
  fi
  [ "$(cat build-web/own.html build-web/own.js build-web/own.wasm | md5sum)" = "$before" ] ||
    { echo "web test: a failed build of own.cpp ($broken) changed the page built before" >&2; exit 1; }
done
echo "web test: a program that does not compile or link fails web.sh and leaves its earlier page as it was"
# The page whose samples are compared with the desktop's (pages.py).
./scripts/web.sh tests/web/sound/sound_page.cpp examples/hit.wav
rm -rf "$own"

# Every case not listed below must run: a skip fails its suite (tests/test_main.cpp).
export GENV_NO_SKIP=1

# Case names and reasons from the one list of desktop-only cases.
skip=$(grep -v '^#' tests/web/desktop_only.txt | awk 'NF { printf "%s%s", sep, $1; sep = ":" }')
grep -v '^#' tests/web/desktop_only.txt | awk 'NF { name = $1; $1 = ""; print "web test: desktop only, skipped: " name " -" $0 }'

# Runs a suite in node, its output into a file: true when it exits 0 and gtest's
# own verdict says that every case it ran passed. Node's own fetch cannot read
# the .wasm beside a script; emscripten's loader then reads the file.
judge() {
  suite=$1 log=$2
  shift 2
  node --no-experimental-fetch "$suite" --gtest_brief=1 --gtest_color=no "$@" >"$log" 2>&1 &&
    grep -q '^\[  PASSED  \] [0-9]* tests\?\.$' "$log" && ! grep -q '^\[  FAILED  \]' "$log"
}

failed=""
out=$(mktemp)

# The runner's own check: a suite whose one case fails after it has slept must
# exit with a failure, and be judged failed by gtest's verdict alone when its
# main hides the failure from the exit status.
check=build-web/checks/failing_suite.js
if node --no-experimental-fetch $check --gtest_color=no >"$out" 2>&1; then
  cat "$out"
  echo "web test: a suite that failed exited 0: the status main returned was lost"
  failed="$failed failing_suite(status)"
fi
if judge $check "$out" --exit-zero; then
  cat "$out"
  echo "web test: a suite that failed was judged passed: gtest's verdict was not read"
  failed="$failed failing_suite(verdict)"
fi
if [ -z "$failed" ]; then
  echo "web test: the suite that must fail was seen to fail, by its status and by its verdict"
fi

for t in build-web/tests/*.js; do
  name=$(basename "$t" .js)
  if judge "$t" "$out" --gtest_filter="-$skip"; then
    status=passed
  else
    status=FAILED
    failed="$failed $name"
  fi
  cat "$out"
  if grep -q "^\[  PASSED  \] 0 tests\.\$" "$out"; then
    echo "web test: $name $status, but ran no case: all of its cases are desktop only"
  else
    echo "web test: $name $status"
  fi
done
rm -f "$out"

# The pages are compared with the desktop's programs.
[ -e build/CMakeCache.txt ] || cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target example_text text_picture sound_probe >/dev/null
[ -n "${GENV_TEST_DISPLAY:-}" ] || . ./scripts/virtual_display.sh
# Debian's python3, which has python3-websocket.
/usr/bin/python3 tests/web/pages.py build-web build || failed="$failed pages"

if [ -n "$failed" ]; then
  echo "web test: FAILED:$failed" >&2
  exit 1
fi
echo "web test: all suites and pages passed"
