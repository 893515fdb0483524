#!/usr/bin/env bash
# Builds and runs the scan benchmark and prints its table: scan time, plug-ins per second, peak memory and the
# minimal and the fair walk of the same tree, for the sizes of MVNL_SCAN_SIZES. Extra arguments go to the program.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=${MVNL_BUILD_DIR:-$top/build}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${MVNL_BUILD_TYPE:-RelWithDebInfo} >/dev/null
fi
cmake --build "$build" --target ScanBenchmark -j "${MVNL_JOBS:-4}" >/dev/null

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "$build/Benchmarks/ScanBenchmark" "$@" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
# The program's own table follows the benchmark library's report.
sed -n '/^| Plug-ins /,$p' "$log"
echo
grep -m1 '^Load Average' "$log" || true
echo "Machine: $(nproc) cores, $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
