#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test. Exits non-zero when any test fails.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=${MVNL_BUILD_DIR:-$top/build}
"$here/setup.sh"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
