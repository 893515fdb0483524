#!/usr/bin/env bash
# Builds the fuzz targets with clang-14, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# each for a short while (MVNL_FUZZ_SECONDS, default 30). Usage: scripts/fuzz.sh [TargetName ...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=$top/build-fuzz
"$here/setup.sh" >/dev/null
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DMVNL_SANITIZE=ON -DMVNL_LIBFUZZER=ON >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(cd "$top/Fuzz" && ls *Fuzzer.cpp | sed 's/\.cpp$//')
fi
cmake --build "$build" -j "${MVNL_JOBS:-4}" --target "${targets[@]}"
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  mkdir -p "$corpus"
  echo "== $t"
  "$build/Fuzz/$t" -max_total_time="${MVNL_FUZZ_SECONDS:-30}" -max_len=65536 "$corpus"
done
