#!/usr/bin/env bash
# Main job: set up the machine if needed, build the release player and run
# the demo (`orvex-player --demo`); with arguments, the player runs those
# instead (an app folder, options).
set -euo pipefail
cd "$(dirname "$0")"
export CCACHE_BASEDIR="$PWD"

echo "== run: set-up"
./setup.sh
echo "== run: configure (release)"
cmake --preset release >/dev/null
echo "== run: build"
cmake --build --preset release --target orvex-player
if [ "$#" -eq 0 ]; then
  set -- --demo
fi
echo "== run: orvex-player $*"
exec ./build/release/Classes/orvex-player "$@"
