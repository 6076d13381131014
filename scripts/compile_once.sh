# Sourced by the cross builds (web.sh, windows.sh), which set $out, $cxx and
# $platform (the platform's own folder under genv/). compile SOURCE [FLAGS]
# compiles SOURCE to $out/obj/ when the object is older than it or than any
# header of ours, and prints the object's path.
compile() {
  o=$out/obj/$(echo "$1" | tr / _).o
  flags=${2:-}
  if [ ! -e "$o" ] || [ -n "$(find "$1" genv/*.hpp genv/soft/*.hpp genv/soft/SDL "genv/$platform" simulation/*.hpp tests/*/*.hpp -newer "$o" 2>/dev/null | head -n 1)" ]; then
    # shellcheck disable=SC2086
    $cxx $flags -c "$1" -o "$o"
  fi
  echo "$o"
}
