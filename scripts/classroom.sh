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
# npm for the editor's CodeMirror, bundled at build time.
command -v npm >/dev/null || install_missing classroom npm
# The web library students' programs are compiled against (it installs emscripten
# if missing): build-web/lib/libgenv.a and the flags of a page.
./scripts/web.sh --lib

[ -e build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake -S . -B build -DGENV_CLASSROOM=ON >/dev/null
cmake --build build -j2 --target genv-classroom genv-sandbox-init classroom_editor

cd "$called_from"
exec "$root/build/classroom/genv-classroom" "$@"
