#!/usr/bin/env bash
# All tests: set up the machine if needed; build the sanitized test build
# (AddressSanitizer + UndefinedBehaviorSanitizer) with its tests, the release
# build's programs (player, tools, benchmarks: an optimised build that does not
# link fails here, and the release set of unit tests) and the ThreadSanitizer
# build of the threaded modules' tests; then run the tests of both sanitized
# builds, and the unit tests and the benchmarks' smoke runs in the release
# build, each in parallel.
# Arguments go to every test run (e.g. -R '^Runtime/Jobs').
set -euo pipefail
cd "$(dirname "$0")"
start=$(date +%s)
# Lets checkouts in different folders share one compiler cache: paths are
# rewritten relative to the checkout, and the build folder (recorded in debug
# information) is left out of the hash.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# ORVEX_JOBS caps the parallel jobs of every build and test run (a shared machine).
jobs=${ORVEX_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Runs a stage and reports its wall and CPU time (what ./tools/build-cost.sh sums).
stage() {
  local name=$1
  shift
  echo "== test: $name"
  TIMEFORMAT="== test: $name took %R s wall, %U s user + %S s sys"
  time "$@"
}

stage "set-up" ./setup.sh
stage "configure" eval 'for p in test release tsan; do cmake --preset $p >/dev/null; done'
stage "build test preset ($jobs jobs)" cmake --build --preset test -j "$jobs"
stage "build release preset" cmake --build --preset release -j "$jobs"
stage "build tsan preset" cmake --build --preset tsan -j "$jobs"
# A CTest entry runs a whole test program: name each test that failed in it
# (GoogleTest's closing list; a test that crashed its process is the last
# "[ RUN      ]" of that entry's output above).
name_failures() {
  grep -E '^\[  FAILED  \] [A-Za-z_]' "$1" | grep -vE ' \([0-9]+ ms\)$' | sort -u |
    sed 's/^\[  FAILED  \] /== test: failed test: /' || true
}
no_tests=()
[ $# -eq 0 ] || no_tests=(--no-tests=ignore)  # a filter may leave a set empty
# Runs a sanitized preset's tests, naming the failed tests when any fail.
preset_tests() {
  local preset=$1
  shift
  local log=build/$preset/last-test-run.log
  ctest --preset "$preset" -j "$jobs" "$@" 2>&1 | tee "$log" && return 0
  name_failures "$log"
  return 1
}
stage "run tests (test preset)" preset_tests test "${no_tests[@]}" "$@"
stage "run tests (tsan preset)" preset_tests tsan "${no_tests[@]}" "$@"
stage "run unit tests and benchmark smoke runs (release preset)" ctest --preset release -j "$jobs" "${no_tests[@]}" "$@"
echo "== test: all passed in $(( $(date +%s) - start )) s"
