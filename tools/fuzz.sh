#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs one of them for a while.
#   tools/fuzz.sh <name> [seconds]      e.g. tools/fuzz.sh version_string 60
# New inputs go to build/fuzz/corpus/<name>; the seeds in fuzz/corpus stay untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: tools/fuzz.sh <name> [seconds]}
seconds=${2:-60}
command -v clang++ >/dev/null || { echo "fuzz: clang++ is needed (apt-get install clang)" >&2; exit 1; }
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "fuzz_$name"
work="build/fuzz/corpus/$name"
mkdir -p "$work"
exec "./build/fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" "$work" "fuzz/corpus/$name"
