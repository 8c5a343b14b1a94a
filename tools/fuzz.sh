#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (AddressSanitizer and the whole
# UndefinedBehaviorSanitizer group, the fuzz preset) and runs them.
#   tools/fuzz.sh <name> [seconds]   one harness, e.g. tools/fuzz.sh version_string 60
#   tools/fuzz.sh all [seconds]      every harness in turn (60 s each by default)
#   tools/fuzz.sh list               the harnesses' names
# Seconds 0 runs each harness over its own seeds once, in its own program:
# what the seed replay of the test build checks, without the rest of the
# engine linked in.
# A harness keeps going past a finding until its time is up. Each input that
# crashed, leaked, timed out (ORVEX_FUZZ_TIMEOUT, 25 s) or asked for too much
# memory (ORVEX_FUZZ_MALLOC_LIMIT_MB, 1024) is written into the harness's seeds
# folder, fuzz/corpus/<name>/, as crash-*, leak-*, timeout-* or oom-*, for the
# developer to mend: the seed replay fails on it until the reader is mended.
# Inputs that fail with the same report are kept once (the smallest).
# Inputs that reached new code go to build/fuzz/corpus/<name>; the other seeds
# stay untouched. Every run's output is kept in build/fuzz/logs/<name>.log.
# Each harness runs in a working folder of its own, build/fuzz/work/<name>:
# what the code under test writes to the current folder stays out of the tree.
# ORVEX_FUZZ_ONLY='<regex>' limits "all" to the matching names;
# ORVEX_FUZZ_JOBS=N runs N harnesses at a time (default 1; on a shared
# machine no more than 2). The closing lines name each harness with its
# seconds, executions and findings; the exit status is 1 when anything was
# found.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
usage="usage: tools/fuzz.sh <name>|all|list [seconds]"
what=${1:?$usage}
seconds=${2:-60}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "fuzz: seconds must be a whole number ($usage)" >&2; exit 2; }
timeout=${ORVEX_FUZZ_TIMEOUT:-25}
malloc_limit=${ORVEX_FUZZ_MALLOC_LIMIT_MB:-1024}
jobs=${ORVEX_FUZZ_JOBS:-1}

mapfile -t known < <(grep -o 'orvex_add_fuzzer(NAME [A-Za-z0-9_]*' fuzz/CMakeLists.txt | sed 's/.* //')
if [ "$what" = list ]; then
  printf '%s\n' "${known[@]}"
  exit 0
fi
if [ "$what" = all ]; then
  names=()
  for n in "${known[@]}"; do
    [[ -z ${ORVEX_FUZZ_ONLY:-} || $n =~ $ORVEX_FUZZ_ONLY ]] && names+=("$n")
  done
  [ ${#names[@]} -gt 0 ] || { echo "fuzz: no harness matches '$ORVEX_FUZZ_ONLY'" >&2; exit 2; }
else
  printf '%s\n' "${known[@]}" | grep -qx -- "$what" || { echo "fuzz: no harness '$what' (tools/fuzz.sh list)" >&2; exit 2; }
  names=("$what")
fi

command -v clang++ >/dev/null || { echo "fuzz: clang++ is needed (apt-get install clang)" >&2; exit 1; }
cmake --preset fuzz >/dev/null
targets=()
for n in "${names[@]}"; do targets+=("fuzz_$n"); done
cmake --build --preset fuzz --target "${targets[@]}"

mkdir -p build/fuzz/logs build/fuzz/results

# Runs a command in the harness's own working folder (paths given to it are
# absolute).
in_own_folder() {
  local name=$1
  shift
  mkdir -p "build/fuzz/work/$name"
  (cd "build/fuzz/work/$name" && exec "$@")
}
# The engine's log goes to standard output (closed by -close_fd_mask=1);
# libFuzzer and the sanitizers report on standard error.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# The first report line of one input run again alone (its SUMMARY: the kind
# and the place), byte counts left out so that one leak reads the same each
# time; empty when it passes now.
report_of() {
  mkdir -p "build/fuzz/artifacts/$1"
  in_own_folder "$1" "$root/build/fuzz/fuzz/fuzz_$1" -close_fd_mask=1 -timeout="$timeout" -rss_limit_mb=2048 \
    -malloc_limit_mb="$malloc_limit" -artifact_prefix="$root/build/fuzz/artifacts/$1/" -runs=1 "$root/$2" 2>&1 | grep -m1 '^SUMMARY:' | sed -E 's/[0-9]+ byte/N byte/g; s/[0-9]+ allocation/N allocation/g' || true
}

# One harness: its seeds once (seconds 0) or fuzzing in libFuzzer's fork mode,
# which goes on past crashes, time-outs and memory faults. Inputs of one fault
# (the same report) are kept once, the smallest. Writes "<name> <seconds>
# <executions> <findings>" to build/fuzz/results/<name>, and each kept
# input with its report to build/fuzz/results/<name>.found.
run_one() {
  local name=$1 seeds="fuzz/corpus/$1" work="build/fuzz/corpus/$1" log="build/fuzz/logs/$1.log"
  local program="$root/build/fuzz/fuzz/fuzz_$name" stamp="build/fuzz/results/$1.stamp" executions start status=0
  local found=0 report
  mkdir -p "$work"
  : >"build/fuzz/results/$name.found"
  touch "$stamp"
  start=$(date +%s)
  if [ "$seconds" -eq 0 ]; then
    mapfile -t files < <(find "$seeds" -maxdepth 1 -type f | sort)
    # A seed that fails is already in the folder: no second copy of it.
    mkdir -p "build/fuzz/artifacts/$name"
    in_own_folder "$name" "$program" -close_fd_mask=1 -timeout="$timeout" -rss_limit_mb=2048 -malloc_limit_mb="$malloc_limit" \
      -artifact_prefix="$root/build/fuzz/artifacts/$name/" "${files[@]/#/$root/}" >"$log" 2>&1 || status=$?
    executions=$(grep -c '^Executed ' "$log" || true)
    if [ "$status" -ne 0 ]; then
      found=1
      report=$(grep -m1 '^SUMMARY:' "$log" || echo "exit status $status")
      echo "$(grep -o "Running: [^ ]*" "$log" | tail -1 | sed "s|Running: $root/||") $report" >>"build/fuzz/results/$name.found"
    fi
  else
    in_own_folder "$name" "$program" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -close_fd_mask=1 \
      -max_total_time="$seconds" -timeout="$timeout" -report_slow_units="$timeout" -rss_limit_mb=2048 \
      -malloc_limit_mb="$malloc_limit" -artifact_prefix="$root/$seeds/" "$root/$work" "$root/$seeds" >"$log" 2>&1 || status=$?
    # The fork's own status lines ("#<runs>: cov: ...") count every job's
    # runs; a crashed job's log is copied in after them with its own smaller
    # counts, so the last "#" line is not the total.
    executions=$(grep -oE '^#[0-9]+:' "$log" | tr -d '#:' | sort -n | tail -1 || true)
    [ -n "$executions" ] || executions=$(grep -oE '^#[0-9]+' "$log" | tr -d '#' | sort -n | tail -1 || true)
    local faults
    faults=$(grep -oE 'oom/timeout/crash: [0-9]+/[0-9]+/[0-9]+' "$log" | tail -1 | grep -oE '[0-9]+/[0-9]+/[0-9]+' |
      awk -F/ '{ print $1 + $2 + $3 }' || true)
    declare -A seen=()
    mapfile -t inputs < <(find "$seeds" -maxdepth 1 -type f -newer "$stamp" \
      \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) -printf '%s %p\n' | sort -n | cut -d' ' -f2-)
    for input in "${inputs[@]}"; do
      report=$(report_of "$name" "$input")
      [ -n "$report" ] || report="${input##*/}: passes when run again alone"
      if [ -n "${seen[$report]:-}" ]; then
        rm -f "$input"
        continue
      fi
      seen[$report]=1
      found=$((found + 1))
      echo "$input $report" >>"build/fuzz/results/$name.found"
    done
    # Faults the fork counted whose inputs were kept by an earlier run (the
    # same input is the same file name) are findings all the same.
    if [ "${faults:-0}" -gt 0 ] && [ "$found" -eq 0 ]; then
      found=$faults
      echo "$name: the run met $faults faults whose inputs were already in $seeds (see $log)" >>"build/fuzz/results/$name.found"
    fi
    # A harness that could not run at all is a finding too.
    if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then
      found=1
      echo "$name: exit status $status (see $log)" >>"build/fuzz/results/$name.found"
    fi
  fi
  rm -f "$stamp"
  echo "$name $(($(date +%s) - start)) ${executions:-0} $found" >"build/fuzz/results/$name"
  echo "fuzz: $name done: ${executions:-0} executions, $found findings (build/fuzz/logs/$name.log)"
}

rm -f build/fuzz/results/*
running=0
for n in "${names[@]}"; do
  if [ "$jobs" -le 1 ]; then
    run_one "$n"
    continue
  fi
  run_one "$n" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

total=0
echo "fuzz: harness                         seconds  executions  findings"
for n in "${names[@]}"; do
  name=$n took=- executions=- found=1
  [ -f "build/fuzz/results/$n" ] && read -r name took executions found <"build/fuzz/results/$n"
  printf 'fuzz: %-32s %7s %11s %9s\n' "$name" "$took" "$executions" "$found"
  total=$((total + found))
done
if [ "$total" -gt 0 ]; then
  echo "fuzz: $total findings (input, then its report):"
  for n in "${names[@]}"; do
    if [ -s "build/fuzz/results/$n.found" ]; then sed 's/^/fuzz:   /' "build/fuzz/results/$n.found"; fi
  done
  exit 1
fi
echo "fuzz: nothing found"
