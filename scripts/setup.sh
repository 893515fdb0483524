#!/usr/bin/env bash
# Installs every Debian package the project needs that is missing, then configures and builds.
#   scripts/setup.sh            builds everything: the application, the test host, the tests, the benchmarks
#   scripts/setup.sh TARGET...  builds only those targets and what they need (scripts/run.sh builds the application)
# Idempotent: a second run installs nothing and rebuilds only what changed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=${MVNL_BUILD_DIR:-$top/build}

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${MVNL_BUILD_TYPE:-RelWithDebInfo} >/dev/null
targets=()
(($#)) && targets=(--target "$@")
cmake --build "$build" -j "${MVNL_JOBS:-$(nproc)}" "${targets[@]+"${targets[@]}"}"
