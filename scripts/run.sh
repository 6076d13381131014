#!/bin/sh
# Builds the animation and starts it in a window.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target lambs_and_wolves
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY is not set); to run on a virtual one: xvfb-run -a -s '-noreset' ./build/simulation/lambs_and_wolves"
  exit 1
fi
exec ./build/simulation/lambs_and_wolves
