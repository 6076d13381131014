#!/bin/sh
# Installs what is missing, builds the classroom server, its pages and the web
# library that students' programs are compiled against, then starts the server
# (by default on 127.0.0.1:8080 with its data in classroom-data/ where this is
# called), printing the teacher's sign-in address at the first start. Options
# go to the server:
#   ./scripts/classroom.sh --listen 127.0.0.1:9000 --data /tmp/c
#   ./scripts/classroom.sh --new-teacher-link
set -eu
called_from=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/setup.sh
. ./scripts/install_missing.sh
# em++ for the students' pages (with acorn for its optimiser and stb for fonts);
# npm for the editor's CodeMirror, bundled at build time.
install_missing classroom emscripten node-acorn libstb-dev
command -v npm >/dev/null || install_missing classroom npm

# The web library: libgenv.a and the link flags of a page, in build-web/lib/.
if grep -q -- '--lib' scripts/web.sh; then
  ./scripts/web.sh --lib
elif [ ! -e build-web/lib/libgenv.a ] || [ -n "$(find genv -newer build-web/lib/libgenv.a -name '*.[ch]pp' | head -n 1)" ]; then
  # The same compile as web.sh's pages, archived.
  echo "classroom: building the web library into build-web/lib/"
  mkdir -p build-web/lib/obj build-web/include
  [ -e build-web/include/stb ] || ln -s /usr/include/stb build-web/include/stb
  objs=""
  for s in genv/*.cpp genv/soft/*.cpp genv/web/*.cpp; do
    o=build-web/lib/obj/$(echo "$s" | tr / _).o
    em++ -std=c++20 -O2 -Wall -Wextra -I. -Igenv/soft -isystem build-web/include -c "$s" -o "$o"
    objs="$objs $o"
  done
  rm -f build-web/lib/libgenv.a
  # shellcheck disable=SC2086
  emar rcs build-web/lib/libgenv.a $objs
  echo "-O2 -Wl,--wrap=pthread_attr_getstack -sASYNCIFY -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 --pre-js $PWD/genv/web/page.js -sENVIRONMENT=web --shell-file $PWD/genv/web/shell.html -sMINIFY_HTML=0" >build-web/lib/page_flags
fi

[ -e build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake -S . -B build -DGENV_CLASSROOM=ON >/dev/null
cmake --build build -j2 --target genv-classroom genv-sandbox-init classroom_editor

cd "$called_from"
exec "$root/build/classroom/genv-classroom" "$@"
