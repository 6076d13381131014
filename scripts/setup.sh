#!/bin/sh
# Installs what a fresh Debian 12 machine lacks to build, run and test the project.
# Idempotent: when every package is present, apt is not touched at all.
set -eu

packages="g++ cmake make pkg-config libsdl1.2-dev libsdl-ttf2.0-dev libgtest-dev
  xvfb xdotool x11-apps fonts-dejavu-core clang libclang-rt-14-dev python3
  libbenchmark-dev libsdl-gfx1.2-dev valgrind dpkg-dev fakeroot"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing="$missing $p"
  fi
done

[ -z "$missing" ] && exit 0

echo "setup: installing$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing
