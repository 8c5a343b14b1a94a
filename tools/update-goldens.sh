#!/usr/bin/env bash
# Rewrites the reference images of the golden-image tests that match a ctest
# regex (all of them without one): builds the test preset, reruns those tests
# with ORVEX_GOLDEN_UPDATE=1 and lists the references it wrote. Check every
# new image by eye before committing it; CI never sets the variable.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=${ORVEX_JOBS:-4}
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
stamp=$(mktemp)
trap 'rm -f "$stamp"' EXIT
ORVEX_GOLDEN_UPDATE=1 ctest --preset test -j "$jobs" --no-tests=ignore ${1:+-R "$1"} >/dev/null || true
mkdir -p tests/data/golden
written=$(find tests/data/golden -name '*.png' -newer "$stamp" | sort)
if [ -z "$written" ]; then
  echo "no reference written"
else
  echo "references written (check each by eye, then commit):"
  echo "$written"
fi
