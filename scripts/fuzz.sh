#!/usr/bin/env bash
# Builds the fuzz targets with clang-14, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# them in parallel, each from its checked-in seeds (Fuzz/Seeds/<Target>) and dictionary (Fuzz/<Target>.dict),
# for MVNL_FUZZ_SECONDS seconds (default 30), at most MVNL_FUZZ_PARALLEL targets at once (default: half the
# cores). An input that runs longer than 10 s counts as a finding. Findings are written to
# build-fuzz/findings/<Target>/; keep each one, once fixed, as a seed. At the end a table gives the executions and
# coverage of every target. MVNL_FUZZ_BARE=1 runs without seeds and dictionaries, from an empty corpus, for
# comparison. Usage: scripts/fuzz.sh [TargetName ...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=$top/build-fuzz
seconds=${MVNL_FUZZ_SECONDS:-30}
parallel=${MVNL_FUZZ_PARALLEL:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
"$here/setup.sh" >/dev/null
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DMVNL_SANITIZE=ON -DMVNL_LIBFUZZER=ON >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(cd "$top/Fuzz" && ls *Fuzzer.cpp | sed 's/\.cpp$//')
fi
cmake --build "$build" -j "${MVNL_JOBS:-4}" --target "${targets[@]}"

# One target: the working corpus in build-fuzz/corpus/<Target> grows; the seeds are read, never written.
run_one() {
  local t=$1
  local corpus=$build/corpus/$t findings=$build/findings/$t log=$build/logs/$t.log
  if [ -n "${MVNL_FUZZ_BARE:-}" ]; then
    corpus=$build/corpus-bare/$t
    rm -rf "$corpus"
  fi
  mkdir -p "$corpus" "$findings" "$build/logs"
  local options=(-max_total_time="$seconds" -timeout=10 -max_len=65536 -print_final_stats=1
    -artifact_prefix="$findings/")
  local seeds=()
  if [ -z "${MVNL_FUZZ_BARE:-}" ]; then
    [ -f "$top/Fuzz/$t.dict" ] && options+=(-dict="$top/Fuzz/$t.dict")
    [ -d "$top/Fuzz/Seeds/$t" ] && seeds+=("$top/Fuzz/Seeds/$t")
  fi
  echo "== $t started"
  if "$build/Fuzz/$t" "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    echo "== $t done"
  else
    echo "== $t FOUND something: see $log and $findings" >&2
    return 1
  fi
}
export -f run_one
export build top seconds

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} || status=1

echo
echo "| Target | Executions | Executions/s | Coverage (edges) | Features | Corpus | Findings |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for t in "${targets[@]}"; do
  log=$build/logs/$t.log
  [ -f "$log" ] || continue
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.*corp: \([0-9]*\).*/\1/p' <<<"$last")
  found=$(find "$build/findings/$t" -type f | wc -l)
  echo "| $t | ${runs:-?} | ${rate:-?} | ${cov:-?} | ${ft:-?} | ${corp:-?} | $found |"
done
exit $status
