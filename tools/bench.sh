#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program with its targets
# enforced (a missed target fails). Pass a module name to run only that one.
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
status=0
for prog in build/release/bench/bench_${1:-*}; do
  [ -x "$prog" ] || continue
  echo "== $prog"
  "$prog" --benchmark_color=false || status=1
done
exit $status
