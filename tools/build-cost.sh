#!/usr/bin/env bash
# What a fresh ./test.sh costs: clones the committed tree (HEAD, or the
# revision given) into a temporary folder, runs its ./test.sh there with an
# empty compiler cache of its own (the shared cache is left alone), and prints
# the CPU seconds (user + sys of every process), the wall seconds, the lines of
# tracked .cpp/.h files and the CPU seconds per 1,000 lines. test.sh's own
# per-stage lines show what each build and test run cost. Then a second clone
# of the same commit in another folder builds the three presets from the
# cache the first one filled, and the cache's hits and misses are printed: a
# checkout elsewhere should compile next to nothing.
#   tools/build-cost.sh [revision] [-- arguments for test.sh]
# KEEP=1 keeps the folder (its path is printed); TOP=N lists the N costliest
# build steps of each preset (15).
set -euo pipefail
cd "$(dirname "$0")/.."
revision=HEAD
if [ $# -gt 0 ] && [ "$1" != "--" ]; then revision=$1; shift; fi
[ "${1:-}" = "--" ] && shift

work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-build-cost.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then echo "build-cost: keeping $work"; else trap 'rm -rf "$work"' EXIT; fi
# The revision is resolved here: the clone has only this checkout's branch.
commit=$(git rev-parse --verify "$revision^{commit}")
git clone -q --no-hardlinks . "$work/src"
git -C "$work/src" checkout -q --detach "$commit"
lines=$(cd "$work/src" && git ls-files -z '*.cpp' '*.h' | xargs -0 cat | wc -l)

export CCACHE_DIR="$work/ccache"
mkdir -p "$CCACHE_DIR"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
log="$work/test.log"
TIMEFORMAT='%R %U %S'
set +e
{ time (cd "$work/src" && ./test.sh "$@" >"$log" 2>&1); } 2>"$work/time"
status=$?
set -e
read -r wall user sys <"$work/time"
grep -E '^== test: ' "$log" || true
[ $status -eq 0 ] || { echo "build-cost: ./test.sh failed (exit $status); last lines:"; tail -n 30 "$log"; }
cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
echo "build-cost: revision $(git -C "$work/src" rev-parse --short HEAD), $(nproc) processors"
echo "build-cost: load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
echo "build-cost: cpu ${cpu} s (user ${user} s, sys ${sys} s), wall ${wall} s"
echo "build-cost: lines ${lines} (tracked .cpp/.h)"
echo "build-cost: $(awk -v c="$cpu" -v l="$lines" 'BEGIN { printf "%.2f", c * 1000 / l }') CPU s per 1,000 lines"

# The costliest build steps of each preset that was built (compiles, links,
# build-time tools), from ninja's log, also when a test failed: wall seconds
# of each step, which at a few jobs on a machine not overloaded is about its
# CPU time. The list is cut by a reader that takes all of its input: a
# reader that stops early (head) leaves sort writing to a closed pipe, and
# under pipefail that ended the script before the second checkout's build.
for preset in test release tsan; do
  ninja_log="$work/src/build/$preset/.ninja_log"
  [ -f "$ninja_log" ] || continue
  echo "build-cost: costliest steps of the $preset build (wall s):"
  awk -F'\t' 'NR > 1 { t[$4] = ($2 - $1) / 1000 } END { for (o in t) printf "%.1f %s\n", t[o], o }' "$ninja_log" |
    sort -rn | sed -n "1,${TOP:-15}s/^/build-cost:   /p"
done
[ $status -eq 0 ] || exit $status
# The first checkout's build folders are not needed any more; a disk that holds
# several checkouts may not hold two full builds at once.
rm -rf "$work/src/build"
git clone -q --no-hardlinks . "$work/second"
git -C "$work/second" checkout -q --detach "$commit"
unset CCACHE_BASEDIR  # each checkout's own build sets it to its folder
ccache -z >/dev/null
# ORVEX_JOBS caps these builds' jobs too, as test.sh's (a shared machine).
{ time (cd "$work/second" && for p in test release tsan; do
          cmake --preset $p >/dev/null && cmake --build --preset $p ${ORVEX_JOBS:+-j "$ORVEX_JOBS"} >/dev/null || exit 1
        done); } 2>"$work/time2" || { echo "build-cost: the second checkout's build failed"; exit 1; }
read -r wall2 user2 sys2 <"$work/time2"
stats=$(ccache --print-stats)
hits=$(awk -F'\t' '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { n += $2 } END { print n + 0 }' <<<"$stats")
misses=$(awk -F'\t' '$1 == "cache_miss" { n += $2 } END { print n + 0 }' <<<"$stats")
echo "build-cost: second checkout (another folder, same cache): builds took ${wall2} s wall," \
     "$(awk -v u="$user2" -v s="$sys2" 'BEGIN { printf "%.1f", u + s }') CPU s; compiler cache ${hits} hits, ${misses} misses"
