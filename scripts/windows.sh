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
# threads (std::thread), wine to run the tests, zip, Ninja to build with the
# zip's CMake package as its README says, stb for pictures and
# fonts, the DejaVu font the text example loads, and googletest's sources.
. ./scripts/install_missing.sh
install_missing windows g++-mingw-w64-x86-64-posix wine64 zip libstb-dev fonts-dejavu-core googletest ninja-build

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

# The zip's folder, genv-windows/, laid out as its README says. Its sources keep
# their times, so that the library's objects are compiled again only when a
# source changed.
genv_sources="genv/*.cpp genv/soft/*.cpp genv/windows/*.cpp"
zipdir=$out/zip/genv-windows
rm -rf $out/zip $out/genv-windows.zip
mkdir -p $zipdir/include/genv $zipdir/lib/cmake/genv $zipdir/lib/pkgconfig $zipdir/bin $zipdir/examples $zipdir/src/include/stb
# shellcheck disable=SC2086
tar cf - $genv_sources genv/*.hpp genv/soft/SDL genv/soft/*.hpp genv/windows/*.hpp | tar xf - -C $zipdir/src
for h in stb_image.h stb_image_write.h stb_truetype.h stb_vorbis.h; do cp -p /usr/include/stb/$h $zipdir/src/include/stb/; done
cp -p packaging/windows/Makefile $zipdir/src/
# The library is built from them the way the README tells a student to rebuild
# it, once, with the objects kept outside the zip: the programs and the test
# suites link that library.
make -s -C $zipdir/src -j "$(nproc)" CXX=$gxx AR=x86_64-w64-mingw32-ar OBJ="$PWD/$out/obj/library"
cp $zipdir/lib/libgenv.a $out/lib/libgenv.a
# The rules and the start of a run: every source of the simulation but its main.
compile -ffp-contract=off $(ls simulation/*.cpp | grep -v '^simulation/main.cpp$')
rules=$objects

if [ "$mode" = "--tests" ]; then
  gtest=/usr/src/googletest/googletest
  gt=$out/obj/gtest-all.o
  [ -e $gt ] || $gxx -std=c++20 -O2 -I$gtest/include -I$gtest -c $gtest/src/gtest-all.cc -o $gt
  # $1: the program, $2: its own link flags, then its objects.
  link_suite() {
    exe=$1 own=$2
    shift 2
    # shellcheck disable=SC2086
    if [ ! -e "$exe" ] || [ -n "$(find "$@" $rules $gt $gtmain $out/lib/libgenv.a -newer "$exe" | head -n 1)" ]; then
      $gxx -o "$exe" $own "$@" $rules $gt $gtmain $out/lib/libgenv.a $libs
    fi
  }
  build_suites exe ""
  echo "windows: test suites built in $out/tests/"
  exit 0
fi

font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
compile "" simulation/main.cpp
# shellcheck disable=SC2086
$gxx -o $out/lambs_and_wolves.exe $objects $rules $out/lib/libgenv.a $libs
# The text example and the sprite example load their files from the program's own folder.
compile "-DGENV_EXAMPLE_FONT=\"DejaVuSans.ttf\"" examples/text.cpp examples/input.cpp examples/sprite.cpp examples/game.cpp
set -- $objects
for name in text input sprite game; do
  $gxx -o $out/examples/example_$name.exe "$1" $out/lib/libgenv.a $libs
  shift
done
cp examples/fish.png examples/hit.wav $font $out/examples/

# The rest of the zip.
cp genv/graphics.hpp $zipdir/include/genv/
cp packaging/windows/genvConfig.cmake $zipdir/lib/cmake/genv/
version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
sed "s/@VERSION@/$version/" packaging/windows/genv.pc >$zipdir/lib/pkgconfig/genv.pc
cp $out/lambs_and_wolves.exe $zipdir/bin/
cp examples/text.cpp examples/input.cpp examples/sprite.cpp examples/game.cpp $out/examples/*.exe $out/examples/fish.png $out/examples/hit.wav $font $zipdir/examples/
toolchain=$($gxx --version | head -n 1)
mingw=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)
sed -e "s|@TOOLCHAIN@|$toolchain|" -e "s|@MINGW@|$mingw|" packaging/windows/README.txt | sed 's/$/\r/' >$zipdir/README.txt
(cd $out/zip && zip -q -r -X ../genv-windows.zip genv-windows)
echo "windows: built $out/lambs_and_wolves.exe, $out/examples/example_{text,input,sprite,game}.exe and $out/genv-windows.zip"
