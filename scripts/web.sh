#!/bin/sh
# Builds the animation and the examples as web pages into build-web/, each
# page beside its .js and .wasm; with --serve, then serves build-web/ on
# 127.0.0.1 and prints the address. With --tests, builds the headless test
# suites for node instead (build-web/tests/, and build-web/checks/ a suite
# that must fail), for scripts/web_test.sh; with
# --bench, builds and runs bench/tick_cost.cpp in node; given a .cpp file (and
# the files it loads: pictures, fonts), builds that one program's page.
#
# The same sources as the desktop build: genv's SDL 1.2 calls land in
# genv/soft/ (genv/soft/SDL/*.h come first on the include path), which draws on
# genv's own pixels, and genv/web/, which shows each frame on the page's canvas.
set -eu
# A program and its files are named relative to where the script is called.
called_from=$(pwd)
cd "$(dirname "$0")/.."

# Installs what is missing, and only that: Debian's emscripten (its SDL and
# FreeType ports are not used), acorn for -O2, stb_truetype for fonts,
# chromium and python3-websocket for the page tests, the DejaVu font the text
# example bundles, and the googletest sources for the suites.
. ./scripts/install_missing.sh
install_missing web emscripten node-acorn libstb-dev chromium python3-websocket fonts-dejavu-core googletest

export NODE_PATH=/usr/share/nodejs
out=build-web
mode=${1:-}
opt="-O2"
# stb's headers (stb/...) without the rest of the host's /usr/include.
mkdir -p $out/include
[ -e $out/include/stb ] || ln -s /usr/include/stb $out/include/stb
cxx="em++ -std=c++20 $opt -Wall -Wextra -I. -Igenv/soft -isystem $out/include"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
link="$opt -Wl,--wrap=pthread_attr_getstack -sASYNCIFY -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 --pre-js genv/web/page.js"
page="$link -sENVIRONMENT=web --shell-file genv/web/shell.html -sMINIFY_HTML=0"
mkdir -p $out/obj $out/examples

platform=web
. ./scripts/compile_once.sh

compile "" genv/*.cpp genv/soft/*.cpp genv/web/*.cpp
genv=$objects
# The rules and the start of a run: every source of the simulation but its main.
compile -ffp-contract=off $(ls simulation/*.cpp | grep -v '^simulation/main.cpp$')
rules=$objects

# Made anew when a page is made from its objects, and moved into place only
# when the link succeeded: a failed build leaves the earlier page as it was.
# $1: the page's path without .html, then em++'s arguments.
link_page() {
  target=$1
  shift
  partial=$out/partial
  rm -rf "$partial"
  mkdir -p "$partial"
  em++ "$@" -o "$partial/$(basename "$target").html"
  for f in "$partial"/*; do mv -f "$f" "$(dirname "$target")/"; done
  rmdir "$partial"
}

# The library a page of one's own links, for other builds (the classroom's):
# build-web/lib/libgenv.a, and beside it page_flags, the em++ flags that make a
# page of a program and that library in one call (paths absolute). A class waits
# for these pages, so they favour a quick build over a small, fast page: -O1
# (wasm-opt's -O2 pass after ASYNCIFY was most of a build), genv's header
# precompiled (genv.pch; parsing it and the standard headers it includes was
# most of the compile), and emcc's Python compiled once into pycache/, which the
# classroom's sandbox reads but cannot write.
if [ "$mode" = "--lib" ]; then
  lib=$PWD/$out/lib
  mkdir -p "$lib"
  rm -f $out/lib/libgenv.a
  # shellcheck disable=SC2086
  emar rcs $out/lib/libgenv.a $genv
  quick="-std=c++20 -O1"
  # The header is precompiled from a copy of its own here, which a compile
  # elsewhere (in the classroom's sandbox) finds where the precompiled one says;
  # both are made anew each time: clang refuses a header changed since.
  mkdir -p "$lib/include/genv"
  cp genv/graphics.hpp "$lib/include/genv/"
  # shellcheck disable=SC2086
  em++ $quick -x c++-header "$lib/include/genv/graphics.hpp" -o "$lib/genv.pch.part"
  mv -f "$lib/genv.pch.part" "$lib/genv.pch"
  flags="$quick -include-pch $lib/genv.pch $(echo "$page" | sed -e "s| genv/web/| $PWD/genv/web/|g" -e "s|$opt ||")"
  # A page built as the classroom builds one, with the environment it gives em++:
  # the flags work, and pycache/ holds what emcc's Python runs.
  warm=$(mktemp -d)
  printf '#include <genv/graphics.hpp>\nint main() { genv::gout.open(10, 10); }\n' >"$warm/main.cpp"
  # shellcheck disable=SC2086
  (cd "$warm" && env -i PATH=/usr/bin:/bin HOME="$warm" EM_FROZEN_CACHE=1 NODE_PATH=/usr/share/nodejs LANG=C.UTF-8 \
    PYTHONPYCACHEPREFIX="$lib/pycache" em++ $flags -I"$OLDPWD" main.cpp "$lib/libgenv.a" -o page.html)
  rm -rf "$warm"
  echo "$flags" >$out/lib/page_flags
  echo "web: built $out/lib/libgenv.a, $out/lib/genv.pch, $out/lib/pycache/ and $out/lib/page_flags"
  exit 0
fi

if [ "$mode" = "--tests" ]; then
  gtest=/usr/src/googletest/googletest
  gt=$out/obj/gtest-all.o
  [ -e $gt ] || em++ -std=c++20 $opt -I$gtest/include -I$gtest -c $gtest/src/gtest-all.cc -o $gt
  # $1: the program, $2: its own link flags, then its objects.
  link_suite() {
    js=$1 own=$2
    shift 2
    # shellcheck disable=SC2086
    if [ ! -e "$js" ] || [ -n "$(find "$@" $rules $genv $gt $gtmain genv/web/page.js tests/web/node_files.js tests/web/node_env.js -newer "$js" | head -n 1)" ]; then
      em++ $link $own -sENVIRONMENT=node -sNODERAWFS=1 --js-library tests/web/node_files.js \
        --pre-js tests/web/node_env.js "$@" $rules $genv $gt $gtmain -o "$js"
    fi
  }
  # The file tests make a close fail through a wrapped fclose, as on the desktop (tests/CMakeLists.txt).
  build_suites js -Wl,--wrap=fclose
  # A suite that must fail, for the runner's check of its own verdicts (scripts/web_test.sh).
  mkdir -p $out/checks
  compile "-I$gtest/include" tests/web/failing_suite.cpp
  js=$out/checks/failing_suite.js
  # shellcheck disable=SC2086
  if [ ! -e $js ] || [ -n "$(find $objects $genv genv/web/page.js -newer $js | head -n 1)" ]; then
    em++ $link -sENVIRONMENT=node -sNODERAWFS=1 --js-library tests/web/node_files.js --pre-js tests/web/node_env.js $objects $genv $gt -o $js
  fi
  echo "web: test suites built in $out/tests/"
  exit 0
fi

if [ "$mode" = "--bench" ]; then
  mkdir -p $out/bench
  # shellcheck disable=SC2086
  compile -Isimulation bench/tick_cost.cpp
  # shellcheck disable=SC2086
  em++ $link -sENVIRONMENT=node $objects $rules $genv -o $out/bench/tick_cost.js
  node --no-experimental-fetch $out/bench/tick_cost.js
  exit 0
fi

# A program of one's own: ./scripts/web.sh path/to/game.cpp [file ...] builds
# build-web/game.html. A file in the program's folder (or below it) is bundled
# under its path from there, as the program run from its folder loads it
# ("apple.png", "fonts/x.ttf"); any other file under the path given ("/usr/share/...").
case "$mode" in
  *.cpp)
    shift
    full() { (cd "$called_from" && realpath -m -s -- "$1"); }
    program=$(full "$mode")
    [ -f "$program" ] || { echo "web: no such program: $mode" >&2; exit 1; }
    folder=$(dirname "$program")
    files=$#
    for f in "$@"; do
      source=$(full "$f")
      [ -f "$source" ] || { echo "web: no such file: $f" >&2; exit 1; }
      case "$source" in
        "$folder"/*) name=${source#"$folder"/} ;;
        *) name=$f ;;
      esac
      # emcc reads "source@name"; an @ in either is written twice.
      set -- "$@" --embed-file "$(printf %s "$source" | sed 's/@/@@/g')@$(printf %s "$name" | sed 's/@/@@/g')"
    done
    shift "$files"
    page_name=$(basename "$program" .cpp)
    compile "" "$program"
    # shellcheck disable=SC2086
    link_page "$out/$page_name" $page "$@" $objects $genv
    echo "web: built $out/$page_name.html"
    exit 0
    ;;
esac

compile "" simulation/main.cpp
# shellcheck disable=SC2086
link_page $out/lambs_and_wolves $page $objects $rules $genv
# The sprite example loads its figure from the examples folder: bundled at that path.
compile "-DGENV_EXAMPLES_DIR=\"$PWD/examples\"" examples/text.cpp examples/input.cpp examples/sprite.cpp examples/game.cpp
set -- $objects
for name in text input sprite game; do
  extra=""
  [ $name = text ] && extra="--embed-file $font@$font"
  [ $name = sprite ] && extra="--embed-file $PWD/examples/fish.png@$PWD/examples/fish.png"
  [ $name = game ] && extra="--embed-file $PWD/examples/hit.wav@$PWD/examples/hit.wav"
  # shellcheck disable=SC2086
  link_page $out/examples/example_$name $page $extra "$1" $genv
  shift
done
echo "web: built $out/lambs_and_wolves.html and $out/examples/example_{text,input,sprite,game}.html"

if [ "$mode" = "--serve" ]; then
  port=${GENV_WEB_PORT:-8000}
  echo "web: serving $out/ at http://127.0.0.1:$port/lambs_and_wolves.html (examples under /examples/); Ctrl+C stops"
  exec python3 -m http.server "$port" --bind 127.0.0.1 --directory $out
fi
