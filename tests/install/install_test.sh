#!/bin/sh
# Installs genv from a build into a temporary prefix, then builds a program
# outside the source tree against the installed copy, both through CMake's
# find_package and through pkg-config, and runs each headless; then builds the
# installed examples.
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
test -f "$tmp/prefix/include/genv/graphics.hpp"
test -x "$tmp/prefix/bin/lambs_and_wolves"

cmake -S "$here/consumer" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/cmake-build" >/dev/null
SDL_VIDEODRIVER=dummy "$tmp/cmake-build/consumer" | grep -qx "genv works"
echo "find_package(genv): built and ran"

flags=$(PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig" pkg-config --cflags --libs genv)
# genv.pc names the prefix it was installed under, as a plain path.
case " $flags " in
  *" -I$tmp/prefix/include "*) ;;
  *) echo "pkg-config genv: no plain -I$tmp/prefix/include in: $flags" >&2; exit 1 ;;
esac
# shellcheck disable=SC2086
c++ -std=c++20 "$here/consumer/main.cpp" -o "$tmp/pc-consumer" $flags
SDL_VIDEODRIVER=dummy "$tmp/pc-consumer" | grep -qx "genv works"
echo "pkg-config genv: built and ran"

# The examples go with the library, with their pictures, and build on it as installed.
examples="$tmp/prefix/share/doc/genv/examples"
for f in text.cpp input.cpp sprite.cpp game.cpp fish.png text.png input.png sprite.png game.png CMakeLists.txt; do
  test -f "$examples/$f" || { echo "not installed: share/doc/genv/examples/$f" >&2; exit 1; }
done
cp -r "$examples" "$tmp/examples"
cmake -S "$tmp/examples" -B "$tmp/examples-build" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/examples-build" -j2 >/dev/null
test -x "$tmp/examples-build/example_game"
echo "installed examples: built"
