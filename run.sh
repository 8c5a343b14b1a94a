#!/usr/bin/env bash
# Main job: set up the machine if needed, build the release player and walk
# the camera view's app as tools/Demo/main-job.actions says
# (`orvex-player --demo --actions tools/Demo/main-job.actions --fixed-step`);
# with arguments, the player runs those instead (an app folder, options).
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
  set -- --demo --actions tools/Demo/main-job.actions --fixed-step
fi
echo "== run: orvex-player $*"
exec ./build/release/Classes/orvex-player "$@"
