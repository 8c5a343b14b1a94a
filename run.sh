#!/usr/bin/env bash
# Main job: set up the machine if needed, build the release player and run it.
set -euo pipefail
cd "$(dirname "$0")"
export CCACHE_BASEDIR="$PWD"

echo "== run: set-up"
./setup.sh
echo "== run: configure (release)"
cmake --preset release >/dev/null
echo "== run: build"
cmake --build --preset release --target orvex-player
echo "== run: orvex-player"
exec ./build/release/Classes/orvex-player "$@"
