#!/bin/sh
# The tests on Windows, under wine: genv's and the rules' suites cross-built
# with MinGW-w64 and run without a window (SDL_VIDEODRIVER=dummy, as on the
# desktop), then a program built from genv-windows.zip by its README alone,
# through the command line, CMake and pkg-config, and last the programs in
# real windows on an X display (GENV_TEST_DISPLAY; one is started when it is
# not set) beside the desktop's (tests/window/wine.py). Every program runs in a
# fresh wine prefix: one is made with wineboot before anything is timed, and
# each run gets a copy of it. Fails loudly when it cannot run.
set -eu
cd "$(dirname "$0")/.."

./scripts/windows.sh --tests
./scripts/windows.sh

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="  # no offer to install .NET or a browser engine
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
work=$(mktemp -d)
# Each prefix's wine server ends with its last program; waited for, so that none outlives the run.
trap 'WINEPREFIX=$work/run $server -k 2>/dev/null || true; rm -rf "$work"' EXIT

echo "windows test: making a wine prefix"
WINEPREFIX=$work/template $wine wineboot -i >/dev/null 2>&1
WINEPREFIX=$work/template $server -w

# Runs a Windows program under wine in a fresh prefix, headless (or with the video
# driver GENV_RUN_DRIVER names); its status is the program's.
run() {
  rm -rf "$work/run"
  # A copy by hard links: wine replaces its registry files rather than writing into them.
  cp -al "$work/template" "$work/run"
  status=0
  WINEPREFIX=$work/run SDL_VIDEODRIVER=${GENV_RUN_DRIVER:-dummy} timeout 600 $wine "$@" || status=$?
  WINEPREFIX=$work/run $server -w
  return $status
}

# Every case not listed below must run: a skip fails its suite (tests/test_main.cpp).
export GENV_NO_SKIP=1
skip=$(grep -v '^#' tests/windows/desktop_only.txt | awk 'NF { printf "%s%s", sep, $1; sep = ":" }')
grep -v '^#' tests/windows/desktop_only.txt | awk 'NF { name = $1; $1 = ""; print "windows test: desktop only, skipped: " name " -" $0 }'

failed=""
out=$work/out.txt
for t in build-windows/tests/*.exe; do
  name=$(basename "$t" .exe)
  if run "$t" --gtest_filter="-$skip" --gtest_brief=1 --gtest_color=no >"$out" 2>&1; then
    status=passed
  else
    status=FAILED
    failed="$failed $name"
  fi
  tr -d '\r' <"$out"
  if grep -q "^\[  PASSED  \] 0 tests\.\$" "$out"; then
    echo "windows test: $name $status, but ran no case: all of its cases are desktop only"
  else
    echo "windows test: $name $status"
  fi
done

# Programs built from the zip as its README tells a student, each way it gives,
# with the README's own program, CMakeLists.txt, commands and script; g++ is the
# cross compiler here, and C:/genv-windows (/c/genv-windows) the unzipped folder.
zip=$work/zip
mkdir -p "$zip"
unzip -q build-windows/genv-windows.zip -d "$zip"
kit=$zip/genv-windows
readme=$work/README.txt
tr -d '\r' <"$kit/README.txt" >"$readme"
# $1: what it is, then the command that finds it in the README (an empty result fails).
from_readme() {
  what=$1
  shift
  found=$("$@" "$readme" | sed 's|/c/genv-windows|'"$kit"'|g; s|C:/genv-windows|'"$kit"'|g')
  [ -n "$found" ] || { echo "windows test: no $what in the zip's README" >&2; exit 1; }
  printf '%s\n' "$found"
}
# The block of two-space indented lines from the one matching $1 to the one matching $2, unindented.
block() { printf '/^  %s/,/^  %s/{s/^  //;p;}' "$1" "$2"; }
from_readme "first program" sed -n "$(block '#include <genv\/graphics.hpp>' '}$')" >"$work/main.cpp"
from_readme "CMakeLists.txt" sed -n "$(block 'cmake_minimum_required' 'target_link_libraries')" >"$work/CMakeLists.txt"
# The indented lines after the one that introduces the script.
from_readme "script" awk '/beside hello.exe:$/ { on = 1; next } on && /^  / { sub(/^  /, ""); print; seen = 1; next } seen { exit }' >"$work/check.script"
command=$(from_readme "cross build command" sed -n 's/^  \(x86_64-w64-mingw32-g++ .*\)$/\1/p')
msys2_command=$(from_readme "one-line command" sed -n 's/^  g++ \(-std=.*\)$/x86_64-w64-mingw32-g++-posix \1/p')
pc_path=$(from_readme "PKG_CONFIG_PATH" sed -n 's/^  export PKG_CONFIG_PATH=\(.*\)$/\1/p')
# MSYS2's pkg-config takes the folder genv.pc is found in as its prefix, as --define-prefix does.
pc_command=$(from_readme "pkg-config command" sed -n 's/^  g++ \(.*\)\$(pkg-config \(.*\)$/x86_64-w64-mingw32-g++-posix \1$(pkg-config --define-prefix \2/p')
cmake_configure=$(from_readme "CMake configure command" sed -n 's/^  \(cmake -G .*\)$/\1/p')
cmake_build=$(from_readme "CMake build command" sed -n 's/^  \(cmake --build .*\)$/\1/p')
shots=$(sed -n 's/^shot //p' "$work/check.script")
[ -n "$shots" ] || { echo "windows test: the README's script takes no picture" >&2; exit 1; }
said=$(sed -n 's/^ *std::cout << "\(.*\)" << .*$/\1/p' "$work/main.cpp")
# The README's words match the zip: each of its files the README names is there
# (but those that the student, the teacher and the programs make, and
# Microsoft's compiler), and the examples it counts are those the zip holds,
# each built and as a source.
absent=""
for f in $(grep -o -E '(include|lib|bin|examples|src)/[A-Za-z0-9_./-]*[A-Za-z0-9_]' "$readme" | sort -u); do
  [ -e "$kit/$f" ] || absent="$absent $f"
done
for f in $(grep -o -E '\b[A-Za-z][A-Za-z0-9_]*\.(cpp|hpp|png|ttf|exe|txt|a|pc)\b' "$readme" | sort -u |
  grep -v -x -E 'main\.(cpp|exe)|hello\.exe|CMakeLists\.txt|out\.txt|mine\.cpp|name\.cpp|game\.png|cl\.exe'); do
  [ -n "$(find "$kit" -name "$f")" ] || absent="$absent $f"
done
counted=$(sed -n 's/^.* \([a-z]*\) short programs.*$/\1/p' "$readme" | head -n 1)
number=$(echo "one two three four five six seven eight nine" | tr ' ' '\n' | grep -n -x "${counted:-none}" | cut -d: -f1)
sources=$(ls "$kit"/examples/*.cpp | wc -l)
programs=$(ls "$kit"/examples/example_*.exe | wc -l)
if [ -z "$absent" ] && [ "${number:-0}" = "$sources" ] && [ "$sources" = "$programs" ]; then
  echo "windows test: every file the zip's README names is in the zip, and its $counted examples are there"
else
  echo "windows test: the zip's README names what the zip lacks:${absent:- nothing}; it counts '$counted' examples" \
    "where the zip has $sources sources and $programs programs" >&2
  failed="$failed zip(README)"
fi

# Each program must start on a Windows that has nothing of MinGW: it names no
# MinGW DLL (the README's ways give -static themselves, the student does not),
# and it runs alone in an empty folder through the README's script, to its end
# with status 0, saying what the program says and taking the script's pictures.
# $1: how it was built, $2: whether the build went through, $3: the program.
consumer() {
  alone=$work/alone
  rm -rf "$alone"
  mkdir -p "$alone"
  if [ "$2" != built ]; then
    echo "windows test: a program built from the zip with $1 did not build" >&2
    failed="$failed zip($1)"
    return
  fi
  dlls=$(x86_64-w64-mingw32-objdump -p "$3" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r' | grep -i -E '^(libwinpthread|libgcc_s|libstdc\+\+)' | tr '\n' ' ' || true)
  if [ -n "$dlls" ]; then
    echo "windows test: a program built from the zip with $1 needs MinGW's DLLs: $dlls" >&2
    failed="$failed zip($1)"
    return
  fi
  cp "$3" "$alone/hello.exe"
  cp "$work/check.script" "$alone/"
  status=0
  (cd "$alone" && GENV_SCRIPT=check.script run hello.exe >"$work/said") || status=$?
  missing=$(cd "$alone" && for f in $shots; do [ -s "$f" ] || echo "$f"; done)
  if [ "$status" = 0 ] && [ "$(tr -d '\r' <"$work/said")" = "$said" ] && [ -z "$missing" ]; then
    echo "windows test: a program built from the zip with $1 ran alone in a folder, needing no MinGW DLL"
  else
    echo "windows test: a program built from the zip with $1 FAILED alone in a folder: status $status," \
      "output '$(cat "$work/said")', pictures missing: '$missing'" >&2
    failed="$failed zip($1)"
  fi
}
built() { if "$@" >&2; then echo built; else echo failed; fi; }
# $1: the student's folder for one way: the README's program, and its CMakeLists.txt.
student() { mkdir -p "$1" && cp "$work/main.cpp" "$work/CMakeLists.txt" "$1/"; }
cp "$work/main.cpp" "$kit/main.cpp"
consumer "the README's cross command" "$(built sh -c "cd '$kit' && $command")" "$kit/main.exe"
student "$zip/line"
consumer "the README's one-line command" "$(built sh -c "cd '$zip/line' && $msys2_command")" "$zip/line/hello.exe"
student "$zip/pc"
consumer pkg-config "$(built sh -c "cd '$zip/pc' && export PKG_CONFIG_PATH='$pc_path' && $pc_command")" "$zip/pc/hello.exe"
student "$zip/cmake"
consumer CMake "$(built sh -c "cd '$zip/cmake' && $cmake_configure -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH >/dev/null && $cmake_build")" \
  "$zip/cmake/build/hello.exe"

# The library rebuilt from the zip's sources as the README says, over the old one:
# the new library holds one object a source, and nothing of the old (a stale
# member is planted in it first), and serves the same program. The objects that
# windows.sh compiled from these very sources are reused, so nothing is compiled twice.
rebuild=$(tr -d '\r' <"$kit/README.txt" | sed -n 's/^  \(cd src && make .*\)$/\1/p')
[ -n "$rebuild" ] || { echo "windows test: no rebuild command in the zip's README" >&2; exit 1; }
echo "stale" >"$zip/stale.o"
x86_64-w64-mingw32-ar q "$kit/lib/libgenv.a" "$zip/stale.o"
rm -f "$kit/main.exe"
consumer "a library rebuilt from its sources" "$(built sh -c "cd '$kit' && $rebuild CXX=x86_64-w64-mingw32-g++-posix AR=x86_64-w64-mingw32-ar OBJ='$PWD/build-windows/obj/library' && cd .. && $command")" "$kit/main.exe"
members=$(x86_64-w64-mingw32-ar t "$kit/lib/libgenv.a" | sort | tr '\n' ' ')
sources=$(cd "$kit/src" && ls genv/*.cpp genv/soft/*.cpp genv/windows/*.cpp | sed 's|.*/||; s|\.cpp$|.o|' | sort | tr '\n' ' ')
if [ "$members" = "$sources" ]; then
  echo "windows test: the rebuilt library holds one object a source and nothing of the old one"
else
  echo "windows test: the rebuilt library holds $members where its sources give $sources" >&2
  failed="$failed zip(rebuild)"
fi

# The animation's frames and close, and keys, in windows under wine beside the desktop's programs.
[ -e build/CMakeCache.txt ] || cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target example_input example_game wm_close >/dev/null
[ -n "${GENV_TEST_DISPLAY:-}" ] || . ./scripts/virtual_display.sh
/usr/bin/python3 tests/window/wine.py build-windows build/examples/example_input build/tests/window/wm_close \
  "$work/template" || failed="$failed windows"

# A scripted run of the input example needs no window: under wine it saves the
# desktop's pictures byte for byte (ő typed last, so the picture shows its code).
top=$PWD
mkdir -p "$work/scripted/windows" "$work/scripted/desktop"
printf 'wait 100\nkey Enter\ntype aő\nkey F2\nwait 100\nshot shot.png\nclose\n' >"$work/scripted/input.script"
if (cd "$work/scripted/windows" && GENV_SCRIPT=../input.script run "$top/build-windows/examples/example_input.exe" >/dev/null) &&
  (cd "$work/scripted/desktop" && env -u DISPLAY -u SDL_VIDEODRIVER GENV_SCRIPT=../input.script "$top/build/examples/example_input" >/dev/null) &&
  cmp "$work/scripted/windows/shot.png" "$work/scripted/desktop/shot.png" &&
  cmp "$work/scripted/windows/input.bmp" "$work/scripted/desktop/input.bmp"; then
  echo "windows test: a scripted run of the input example saves the desktop's pictures, byte for byte"
else
  failed="$failed scripted"
fi

# The text example takes its font from its own folder wherever it is started:
# started from another folder, its picture is the one it gives in its own, and
# not the one it gives when the font is missing.
printf 'wait 100\nshot text.bmp\nclose\n' >"$work/text.script"
mkdir -p "$work/text/own" "$work/text/alone" "$work/text/elsewhere"
cp build-windows/examples/example_text.exe build-windows/examples/DejaVuSans.ttf "$work/text/own/"
cp build-windows/examples/example_text.exe "$work/text/alone/"
text_run() { (cd "$work/text/$1" && GENV_SCRIPT="$work/text.script" run "$work/text/$2/example_text.exe" >/dev/null); }
if text_run own own && text_run alone alone && text_run elsewhere own &&
  cmp -s "$work/text/own/text.bmp" "$work/text/elsewhere/text.bmp" &&
  ! cmp -s "$work/text/own/text.bmp" "$work/text/alone/text.bmp"; then
  echo "windows test: the text example started from another folder takes its font from its own"
else
  echo "windows test: the text example started from another folder did not draw with the font beside it" >&2
  failed="$failed text-font"
fi

# A scripted run of the game, which plays a sound when the ball meets the paddle: under wine it
# writes the desktop's sound (GENV_AUDIO) byte for byte.
mkdir -p "$work/sound/windows" "$work/sound/desktop"
cp examples/hit.wav "$work/sound/windows/"
printf 'key Space\ndown s\nwait 420\nup s\nwait 1200\nclose\n' >"$work/sound/game.script"
if (cd "$work/sound/windows" && GENV_SCRIPT=../game.script GENV_AUDIO=played.wav run "$top/build-windows/examples/example_game.exe" >/dev/null) &&
  (cd "$work/sound/desktop" && env -u DISPLAY -u SDL_VIDEODRIVER GENV_SCRIPT=../game.script GENV_AUDIO=played.wav "$top/build/examples/example_game" >/dev/null) &&
  [ -n "$(tail -c +45 "$work/sound/desktop/played.wav" | tr -d '\000' | head -c 1)" ] &&
  cmp "$work/sound/windows/played.wav" "$work/sound/desktop/played.wav"; then
  echo "windows test: a scripted run of the game writes the desktop's sound, byte for byte"
else
  failed="$failed sound"
fi

# A script and a recording whose names Windows' code page lacks, read and written by their UTF-8 names.
input_exe=$PWD/build-windows/examples/example_input.exe
mkdir -p "$work/named"
printf 'wait 100\nkey F2\nshot shot.bmp\nclose\n' >"$work/named/日本.script"
if (cd "$work/named" && LC_ALL=C.UTF-8 GENV_SCRIPT=日本.script GENV_RECORD=記録.rec run "$input_exe" >/dev/null) &&
  [ -s "$work/named/shot.bmp" ] && tr -d '\r' <"$work/named/記録.rec" | grep -qx "down F2"; then
  echo "windows test: a script named 日本.script and a recording named 記録.rec are read and written"
else
  failed="$failed named-script"
fi

# A video driver Windows cannot have stops a program before main, with status 1 and one line, as on the desktop.
status=0
(cd "$work/named" && GENV_RUN_DRIVER=nosuchdriver run "$input_exe" >"$work/out" 2>"$work/err") || status=$?
if [ "$status" = 1 ] && [ ! -s "$work/out" ] &&
  [ "$(tr -d '\r' <"$work/err")" = "genv: cannot start SDL with SDL_VIDEODRIVER=nosuchdriver: No available video device" ]; then
  echo "windows test: SDL_VIDEODRIVER=nosuchdriver stops the program before main with status 1 and one line"
else
  echo "windows test: SDL_VIDEODRIVER=nosuchdriver gave status $status, output '$(cat "$work/out")', errors '$(cat "$work/err")'" >&2
  failed="$failed video-driver"
fi

if [ -n "$failed" ]; then
  echo "windows test: FAILED:$failed" >&2
  exit 1
fi
echo "windows test: all suites and window tests passed under wine, and the zip builds programs that run"
