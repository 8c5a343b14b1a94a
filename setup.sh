#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again:
# packages already present are left alone and apt is only asked when one is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build g++ ccache mold
  # tests and benchmarks; clang with its runtime for the libFuzzer harnesses
  libgtest-dev libgmock-dev libbenchmark-dev
  # a peer for the SLAM map's line fits in its tests and benchmark (header only)
  libeigen3-dev
  # a peer for the two-view initialiser's pose-and-depth refinement (tests and benchmark only)
  libceres-dev
  clang libclang-rt-14-dev
  # third-party libraries called by the engine and the tracking kit
  zlib1g-dev liblzma-dev libpng-dev libjpeg62-turbo-dev libfreetype-dev
  libbox2d-dev libbullet-dev libglu1-mesa-dev libqhull-dev libminizip-dev libtinyxml-dev
  libjsonparser-dev libsparsehash-dev
  # the run-time targets' kd-tree search (header-only use of its index)
  libflann-dev
  # web requests (libcurl over OpenSSL, with the system's certificates) and digests
  libcurl4-openssl-dev ca-certificates libssl-dev
  # OpenGL ES through EGL on Mesa's software renderer
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  # installed fonts for the platform's font lookup (and its tests)
  fonts-dejavu-core
  # the application screens' Chinese texts and the oblique faces they name
  fonts-wqy-microhei fonts-dejavu-extra
  # movie playback and the movie asset reader (and the sound kit's MPEG audio)
  libavformat-dev libavcodec-dev libswscale-dev
  # the sound kit's tracker modules (IT, MOD, S3M, XM)
  libopenmpt-dev
  # the managed runtime's memory: the conservative mark-sweep collector
  libgc-dev
  # the networking kit's transport (reliable UDP)
  libenet-dev
  # the shader language's scanner and parser generators (build time only)
  flex bison
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "setup: not root and no sudo; cannot install: ${missing[*]}" >&2; exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q || { echo "setup: apt-get update failed" >&2; exit 1; }

# Tell which package the registry lacks before trying to install, so a failure names it.
unavailable=()
for pkg in "${missing[@]}"; do
  if ! apt-cache show "$pkg" >/dev/null 2>&1; then unavailable+=("$pkg"); fi
done
if [ ${#unavailable[@]} -ne 0 ]; then
  echo "setup: not found in the package registry: ${unavailable[*]}" >&2
  exit 1
fi

$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" || {
  echo "setup: apt-get install failed for: ${missing[*]}" >&2; exit 1; }

for pkg in "${missing[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    echo "setup: package still missing after install: $pkg" >&2; exit 1
  fi
done
echo "setup: done"
