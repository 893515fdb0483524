#!/usr/bin/env bash
# Sets up the machine, builds, checks the formatting and runs every test. Exits non-zero when any check fails.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=${MVNL_BUILD_DIR:-$top/build}
"$here/setup.sh"
(cd "$top" && git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 -r clang-format-14 --dry-run --Werror)
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
