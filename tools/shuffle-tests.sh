#!/usr/bin/env bash
# Runs every test program of a built preset whole, as one process, in
# shuffled order and repeated, once per seed: finds tests that pass only in
# a process of their own or after the tests that run before them. Suites and
# programs still marked isolated keep one process per test, run once. Names the failed
# entries of each seed and exits non-zero if any failed.
#   tools/shuffle-tests.sh [ctest arguments...]      e.g. -R '^Runtime/Mono'
# ORVEX_PRESET (test), ORVEX_SHUFFLE_SEEDS ("1 2 3"), ORVEX_SHUFFLE_REPEAT (3)
# and ORVEX_JOBS (all processors) choose what runs; the preset must be built.
# The logs go to build/<preset>/shuffle-seed-<seed>.log (or ORVEX_SHUFFLE_LOGS).
set -uo pipefail
cd "$(dirname "$0")/.."
preset=${ORVEX_PRESET:-test}
seeds=${ORVEX_SHUFFLE_SEEDS:-1 2 3}
repeat=${ORVEX_SHUFFLE_REPEAT:-3}
jobs=${ORVEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
status=0
for seed in $seeds; do
  log="${ORVEX_SHUFFLE_LOGS:-build/$preset}/shuffle-seed-$seed.log"
  echo "== shuffle: seed $seed, $repeat repeats"
  # A whole program repeated runs longer than one suite: a limit to match.
  ORVEX_TEST_WHOLE=1 GTEST_SHUFFLE=1 GTEST_REPEAT="$repeat" GTEST_RANDOM_SEED="$seed" \
    ctest --preset "$preset" -j "$jobs" --timeout $((300 * repeat)) --no-tests=ignore "$@" >"$log" 2>&1
  if [ $? -ne 0 ]; then
    status=1
    grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*' "$log" | sed 's/^/== shuffle: /'
    grep -E '^\[  FAILED  \] [A-Za-z_].* \([0-9]+ ms\)$' "$log" | sed 's/ ([0-9]* ms)$//' | sort -u |
      sed 's/^\[  FAILED  \] /== shuffle: failed test: /'
    echo "== shuffle: seed $seed failed (log: $log)"
  fi
done
[ $status -eq 0 ] && echo "== shuffle: every program passed whole with seeds $seeds"
exit $status
