#!/bin/sh
# Installs what a fresh Debian 12 machine lacks to build, run and test the project.
# Idempotent: when every package is present, apt is not touched at all.
set -eu

packages="g++ cmake make pkg-config libsdl1.2-dev libsdl-ttf2.0-dev libgtest-dev
  xvfb xdotool x11-apps x11-xserver-utils fonts-dejavu-core clang libclang-rt-14-dev python3
  libbenchmark-dev libsdl-gfx1.2-dev libsdl-mixer1.2-dev valgrind dpkg-dev fakeroot libsdl2-2.0-0 libstb-dev lintian
  dbus dbus-x11 bubblewrap libseccomp-dev libcpp-httplib-dev libsqlite3-dev
  libssl-dev nlohmann-json3-dev postgresql libpq-dev haproxy zbar-tools"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing="$missing $p"
  fi
done

# npm bundles the classroom's editor at build time; a machine may have its own.
command -v npm >/dev/null || missing="$missing npm"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=""

if [ -n "$missing" ]; then
  echo "setup: installing$missing"
  $sudo apt-get update -q
  updated=yes
  # shellcheck disable=SC2086
  $sudo apt-get install -y -q --no-install-recommends $missing
fi

# The second SDL 1.2 the tests run on: the compatibility layer on SDL2. Its
# -dev package conflicts with the classic one, so only its library is unpacked,
# into a folder of the build, and put first on the library path for that run.
compat=build/sdl12-compat
if [ -z "$(find "$compat" -name 'libSDL-1.2.so.0' 2>/dev/null)" ]; then
  echo "setup: unpacking the SDL 1.2 compatibility layer into $compat"
  work=$(mktemp -d)
  chmod 755 "$work"
  if ! (cd "$work" && apt-get download -q libsdl1.2-compat >/dev/null 2>&1); then
    [ -n "$updated" ] || $sudo apt-get update -q
    (cd "$work" && apt-get download -q libsdl1.2-compat) ||
      { echo "setup: cannot download libsdl1.2-compat, the second SDL 1.2 that the tests run on"; exit 1; }
  fi
  mkdir -p "$compat"
  dpkg -x "$work"/libsdl1.2-compat_*.deb "$compat"
  rm -rf "$work"
  if [ -z "$(find "$compat" -name 'libSDL-1.2.so.0')" ]; then
    echo "setup: libSDL-1.2.so.0 is not in the unpacked compatibility layer ($compat)"
    exit 1
  fi
fi
