# Sourced by the cross builds (web.sh, windows.sh), which set $out, $cxx and
# $platform (the platform's own folder under genv/).
#
# compile FLAGS SOURCE... brings each source's object in $out/obj/ up to date
# (one is compiled when it is missing or older than its source or than any
# header of ours), as many at once as there are cores, and sets $objects to
# the objects' paths in the order of the sources. It fails when any source
# does not compile, once the others have finished; an object is written under
# a temporary name and renamed only when its compile succeeded, so a failed
# or interrupted one is never taken for up to date.

# The object of a source: its path with every character but letters, digits,
# dots and dashes made _, so that objects can be listed in a plain variable.
object_of() {
  printf '%s/obj/%s.o' "$out" "$(printf %s "$1" | tr -c 'A-Za-z0-9.\n-' _)"
}

compile() {
  flags=$1
  shift
  objects=""
  stale=""
  for s in "$@"; do
    o=$(object_of "$s")
    objects="$objects $o"
    if [ ! -e "$o" ] || [ -n "$(find "$s" genv/*.hpp genv/soft/*.hpp genv/soft/SDL "genv/$platform" simulation/*.hpp tests/*/*.hpp -newer "$o" 2>/dev/null | head -n 1)" ]; then
      stale="$stale$s
$o
"
    fi
  done
  [ -n "$stale" ] || return 0
  # shellcheck disable=SC2016
  printf %s "$stale" | CXX="$cxx" FLAGS="$flags" xargs -r -d '\n' -P "$(nproc)" -n 2 sh -c '
    $CXX $FLAGS -c "$1" -o "$2.part" && mv "$2.part" "$2"' compile ||
    { echo "$platform: a source did not compile (the compiler said why, above)" >&2; return 1; }
}

# The test suites a cross build links: these each alone, as each holds genv or
# the rules to what a process does before its first window or its first tick,
# and every other one in one program, which is linked and started once.
alone_suites="tests/genv/window_test.cpp tests/genv/input_test.cpp tests/genv/image_test.cpp tests/simulation/allatok_start_test.cpp"
joined_suites=$(ls tests/genv/*_test.cpp tests/simulation/*_test.cpp | grep -vxF "$(echo "$alone_suites" | tr ' ' '\n')")

# build_suites EXT JOINED_FLAGS compiles the test suites and their main (whose
# object it sets as $gtmain first) and links their programs into $out/tests/
# with the caller's link_suite PROGRAM LINK_FLAGS OBJECT...: suites.EXT, with
# JOINED_FLAGS, and one program a suite that runs alone. A program of a suite
# since joined or gone is removed, as it would run as if it tested today's code.
build_suites() {
  ext=$1 joined_flags=$2
  gtest_include=/usr/src/googletest/googletest/include
  mkdir -p "$out/tests"
  compile "-I$gtest_include" tests/test_main.cpp
  gtmain=$objects
  flags="-I$gtest_include -Itests -Itests/genv -Itests/simulation -Igenv -Isimulation -DGLYPHS_REF=\"$PWD/tests/genv/glyphs.ref\""
  # shellcheck disable=SC2086
  compile "$flags" $joined_suites
  # shellcheck disable=SC2086
  link_suite "$out/tests/suites.$ext" "$joined_flags" $objects
  programs=" suites"
  # shellcheck disable=SC2086
  compile "$flags" $alone_suites
  for o in $objects; do
    name=$(basename "$o" .cpp.o | sed 's/^tests_//; s/_test$//')
    link_suite "$out/tests/$name.$ext" "" "$o"
    programs="$programs $name"
  done
  for f in "$out"/tests/*; do
    name=$(basename "$f")
    name=${name%.*}
    case "$programs " in *" $name "*) ;; *) rm -f "$f" ;; esac
  done
}
