#!/bin/sh
# Cross-builds genv for 64-bit Windows into build-windows/: the animation and
# the examples as .exe files that run by themselves on Windows 10 or 11
# (-static), and genv-windows.zip, which holds the header, the library, its
# CMake package and pkg-config file, the examples with the files they load,
# the sources, and a README on building a program with it. With --tests, builds
# the headless test suites instead (build-windows/tests/), for
# scripts/windows_test.sh.
#
# The same sources as the desktop build: genv's SDL 1.2 calls land in
# genv/soft/ (genv/soft/SDL/*.h come first on the include path), which draws on
# genv's own pixels, and genv/windows/, which shows each frame in a window of
# the Win32 API and turns its messages into events. No SDL for Windows is used.
set -eu
cd "$(dirname "$0")/.."

# Installs what is missing, and only that: Debian's MinGW-w64 with POSIX
# threads (std::thread), wine to run the tests, zip, stb for pictures and
# fonts, the DejaVu font the text example loads, and googletest's sources.
. ./scripts/install_missing.sh
install_missing windows g++-mingw-w64-x86-64-posix wine64 zip libstb-dev fonts-dejavu-core googletest

out=build-windows
mode=${1:-}
gxx=x86_64-w64-mingw32-g++-posix
# stb's headers (stb/...) without the rest of the host's /usr/include.
mkdir -p $out/include $out/obj $out/lib $out/examples
[ -e $out/include/stb ] || ln -s /usr/include/stb $out/include/stb
cxx="$gxx -std=c++20 -O2 -Wall -Wextra -D_WIN32_WINNT=0x0A00 -I. -Igenv/soft -isystem $out/include"
# An 8 MiB stack, as Linux gives a program, instead of MinGW's 2 MiB: a program
# (its recursion, genv's texts) has the same room on both.
libs="-static -s -Wl,--stack,8388608 -lgdi32 -lwinmm"

platform=windows
. ./scripts/compile_once.sh

genv_sources="genv/*.cpp genv/soft/*.cpp genv/windows/*.cpp"
genv=""
# shellcheck disable=SC2086
for s in $genv_sources; do genv="$genv $(compile "$s")"; done
rm -f $out/lib/libgenv.a
# shellcheck disable=SC2086
x86_64-w64-mingw32-ar rcs $out/lib/libgenv.a $genv
# The rules and the start of a run: every source of the simulation but its main.
rules=""
for s in simulation/*.cpp; do
  [ "$s" = simulation/main.cpp ] || rules="$rules $(compile "$s" -ffp-contract=off)"
done

if [ "$mode" = "--tests" ]; then
  mkdir -p $out/tests
  gtest=/usr/src/googletest/googletest
  gt=$out/obj/gtest-all.o
  [ -e $gt ] || $gxx -std=c++20 -O2 -I$gtest/include -I$gtest -c $gtest/src/gtest-all.cc -o $gt
  gtmain=$(compile tests/test_main.cpp "-I$gtest/include")
  for t in tests/genv/*_test.cpp tests/simulation/*_test.cpp; do
    name=$(basename "$(dirname "$t")")_$(basename "$t" .cpp)
    o=$(compile "$t" "-I$gtest/include -I$(dirname "$t") -Itests -Igenv -Isimulation -DGLYPHS_REF=\"$PWD/tests/genv/glyphs.ref\"")
    exe=$out/tests/$name.exe
    # shellcheck disable=SC2086
    if [ ! -e "$exe" ] || [ -n "$(find $o $rules $out/lib/libgenv.a -newer "$exe" | head -n 1)" ]; then
      $gxx -o "$exe" $o $rules $gt $gtmain $out/lib/libgenv.a $libs
    fi
  done
  echo "windows: test suites built in $out/tests/"
  exit 0
fi

font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
# shellcheck disable=SC2086
$gxx -o $out/lambs_and_wolves.exe $(compile simulation/main.cpp) $rules $out/lib/libgenv.a $libs
for name in text input sprite game; do
  # The text example and the sprite example load their files from the folder they run in.
  # shellcheck disable=SC2086
  $gxx -o $out/examples/example_$name.exe \
    $(compile examples/$name.cpp "-DGENV_EXAMPLES_DIR=\".\" -DGENV_EXAMPLE_FONT=\"DejaVuSans.ttf\"") \
    $out/lib/libgenv.a $libs
done
cp examples/fish.png $font $out/examples/

# The zip: a folder genv-windows/ laid out as its README says.
zipdir=$out/zip/genv-windows
rm -rf $out/zip $out/genv-windows.zip
mkdir -p $zipdir/include/genv $zipdir/lib/cmake/genv $zipdir/lib/pkgconfig $zipdir/bin $zipdir/examples $zipdir/src/stb
cp genv/graphics.hpp $zipdir/include/genv/
cp $out/lib/libgenv.a $zipdir/lib/
cp packaging/windows/genvConfig.cmake $zipdir/lib/cmake/genv/
version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
sed "s/@VERSION@/$version/" packaging/windows/genv.pc >$zipdir/lib/pkgconfig/genv.pc
cp $out/lambs_and_wolves.exe $zipdir/bin/
cp examples/text.cpp examples/input.cpp examples/sprite.cpp examples/game.cpp $out/examples/*.exe $out/examples/fish.png $font $zipdir/examples/
# shellcheck disable=SC2086
tar cf - $genv_sources genv/*.hpp genv/soft/SDL genv/soft/*.hpp genv/windows/*.hpp | tar xf - -C $zipdir/src
for h in stb_image.h stb_image_write.h stb_truetype.h; do cp /usr/include/stb/$h $zipdir/src/stb/; done
toolchain=$($gxx --version | head -n 1)
mingw=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)
sed -e "s|@TOOLCHAIN@|$toolchain|" -e "s|@MINGW@|$mingw|" packaging/windows/README.txt | sed 's/$/\r/' >$zipdir/README.txt
(cd $out/zip && zip -q -r -X ../genv-windows.zip genv-windows)
echo "windows: built $out/lambs_and_wolves.exe, $out/examples/example_{text,input,sprite,game}.exe and $out/genv-windows.zip"
