#!/usr/bin/env bash
# All tests: set up the machine if needed, build the sanitized test build
# (AddressSanitizer + UndefinedBehaviorSanitizer) with its tests and benchmarks,
# then run every test in parallel.
set -euo pipefail
cd "$(dirname "$0")"
start=$(date +%s)
# Lets checkouts in different folders share one compiler cache.
export CCACHE_BASEDIR="$PWD"
jobs=$(nproc 2>/dev/null || echo 2)

echo "== test: set-up"
./setup.sh
echo "== test: configure (test preset)"
cmake --preset test >/dev/null
echo "== test: build with $jobs jobs"
cmake --build --preset test -j "$jobs"
echo "== test: ctest"
ctest --preset test -j "$jobs" "$@"
echo "== test: all passed in $(( $(date +%s) - start )) s"
