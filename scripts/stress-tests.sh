#!/usr/bin/env bash
# Runs the whole test suite again and again on a busy machine, to find the tests that fail only now and then:
#   scripts/stress-tests.sh [N]    N runs (default 5) beside a load of its own, then one run on two cores only
# The load is stress-ng on every core (MVNL_STRESS_LOAD overrides its arguments; "none" runs without it).
# Every test that failed at least once is printed with the number of runs it failed in; the exit status is 1 then.
# The logs of every run stay in MVNL_STRESS_LOGS (default: build/stress-logs).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
build=${MVNL_BUILD_DIR:-$top/build}
runs=${1:-5}
logs=${MVNL_STRESS_LOGS:-$build/stress-logs}
cores=$(nproc)
load=${MVNL_STRESS_LOAD:---cpu $cores --cpu-load 70 --io 1 --vm 1 --vm-bytes 512M}

"$here/setup.sh"
rm -rf "$logs"
mkdir -p "$logs"

loader=""
stop_load() {
  if [ -n "$loader" ]; then
    kill "$loader" 2>/dev/null || true
    wait "$loader" 2>/dev/null || true
    loader=""
  fi
}
trap stop_load EXIT

# One run of the suite; the names of its failed tests go to $logs/<name>.failed.
run_suite() {
  local name=$1
  shift
  local log="$logs/$name.log"
  local started=$SECONDS
  (cd "$build" && "$@" ctest --output-on-failure --timeout 900 -j "$jobs") >"$log" 2>&1 || true
  # ctest's summary: "  123 - Suite.Test (Failed)" lines after "The following tests FAILED:".
  sed -n '/The following tests FAILED:/,$p' "$log" | sed -n -E 's/^[[:space:]]*[0-9]+ - (.+) \(([^)]*)\).*$/\1 (\2)/p' \
    >"$logs/$name.failed"
  local summary
  summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary (see $log)")
  printf '%-10s %4ds  %s\n' "$name" $((SECONDS - started)) "$summary"
}

if [ "$load" != "none" ]; then
  stress-ng $load --quiet >/dev/null 2>&1 &
  loader=$!
fi
jobs=$cores
for ((i = 1; i <= runs; i++)); do
  run_suite "loaded-$i"
done
stop_load

# Two cores, nothing else: every timing assumption is tighter here.
jobs=2
run_suite "two-cores" taskset -c 0,1

echo
if cat "$logs"/*.failed | grep -q .; then
  echo "Tests that failed (runs failed in, of $((runs + 1))):"
  cat "$logs"/*.failed | sort | uniq -c | sort -rn
  exit 1
fi
echo "No test failed in $((runs + 1)) runs."
