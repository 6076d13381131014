#!/bin/sh
# Builds the libFuzzer targets (build-fuzz, clang, AddressSanitizer + UBSan) and
# runs each one on a scratch copy of its seed corpus in fuzz/corpus/. Exits
# non-zero if any target crashes, leaks or times out; the input that did it is
# kept in build-fuzz/artifacts/<target>/.
#
#   scripts/fuzz.sh [SECONDS]   explores: each target for SECONDS (default 30)
#                               from a new random seed, finding what it can
#   scripts/fuzz.sh --fixed     the test command's run: each target replays its
#                               whole corpus, then tries a fixed number of
#                               inputs from a fixed seed
#   scripts/fuzz.sh --build-only  builds the targets and runs none
#
# The test command's run is a fixed amount of work, not a fixed time, which a
# loaded machine would cut short. (libFuzzer steers by coverage, which genv's
# threads make vary a little, so two fixed runs are alike, not identical.)
# Exploring is for a developer, by hand; what it finds is mended, and the file
# joins the corpus, so that every later run replays it.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-30}
fixed=""
if [ "$seconds" = --fixed ] || [ "$seconds" = --build-only ]; then
  fixed=yes
else
  case $seconds in
    ''|*[!0-9]*) echo "fuzz: give a whole number of seconds or --fixed, not '$seconds'" >&2; exit 2 ;;
  esac
fi
./scripts/setup.sh

root=$(pwd)
build=$root/build-fuzz
targets="fuzz_canvas fuzz_keys fuzz_image fuzz_classroom fuzz_diagnostics"

CC=clang CXX=clang++ cmake -S . -B "$build" -DGENV_FUZZ=ON -DGENV_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $targets
[ "$seconds" != --build-only ] || exit 0

# SDL starts during static initialisation, before the fuzzer's own code runs,
# so its driver must come from the environment.
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM

# fuzz_one TARGET: runs one target, its findings said; a target that fails is added to $scratch/failed.
fuzz_one() {
  t=$1
  corpus=$scratch/$t
  artifacts=$build/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/$t/* "$corpus"/ 2>/dev/null || true
  # No picture within genv's limits needs a block past 512 MiB (16-bit rows of 2^25
  # pixels, twice over as they inflate): a larger one is a fault, as is an input that
  # takes more than 10 s. The target itself holds each load's peak heap to what the
  # file declares.
  limits=""
  [ "$t" = fuzz_image ] && limits="-malloc_limit_mb=600 -rss_limit_mb=2048"
  if [ -n "$fixed" ]; then
    # As many as 30 s of each tried on two idle cores, when the test command fuzzed for a time.
    case $t in
      fuzz_canvas) runs=720000 ;;
      fuzz_keys) runs=1100000 ;;
      fuzz_image) runs=45000 ;;
      # The classroom's requests: about 20 s on idle cores (23 s of processor time).
      fuzz_classroom) runs=10000 ;;
      # Compiler messages, a seed of 40 KB among them: some 35 s on two busy cores (loads of 5 to 15).
      fuzz_diagnostics) runs=30000 ;;
    esac
    how="-seed=1 -runs=$runs"
    echo "fuzz: $t, $runs inputs from seed 1"
  else
    how="-max_total_time=$seconds"
    echo "fuzz: $t for ${seconds}s"
  fi
  # shellcheck disable=SC2086
  if "$build/fuzz/$t" $how -timeout=10 $limits -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$corpus" >"$scratch/$t.log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec)' "$scratch/$t.log" | sed "s/^/fuzz: $t /"
  else
    tail -n 60 "$scratch/$t.log" >&2
    echo "fuzz: $t FAILED; the input that did it:" >&2
    ls -1t "$artifacts"/* 2>/dev/null | head -n 1 >&2
    echo "fuzz: replay with: SDL_VIDEODRIVER=dummy $build/fuzz/$t <that file>" >&2
    echo "$t" >>"$scratch/failed"
  fi
}

: >"$scratch/failed"
if [ -n "$fixed" ]; then
  # A fixed amount of work, in two lanes of about equal length, one a core (a target
  # runs on one): the keys and the classroom's requests beside all the others.
  lane="fuzz_keys fuzz_classroom"
  { for t in $lane; do fuzz_one "$t"; done; } >"$scratch/lane.out" 2>&1 &
  beside=$!
  for t in $targets; do
    case " $lane " in *" $t "*) ;; *) fuzz_one "$t" ;; esac
  done
  wait "$beside" || echo "$lane" >>"$scratch/failed"
  cat "$scratch/lane.out"
else
  for t in $targets; do fuzz_one "$t"; done
fi
failed=$(tr '\n' ' ' <"$scratch/failed")

if [ -n "$failed" ]; then
  echo "fuzz: failed: $failed" >&2
  exit 1
fi
if [ -n "$fixed" ]; then
  echo "fuzz: every target tried its fixed inputs without a fault"
else
  echo "fuzz: all targets ran ${seconds}s each without a fault"
fi
