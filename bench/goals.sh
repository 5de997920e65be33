#!/usr/bin/env bash
# Every performance goal in one run (not a test): the install benchmarks (against the tools a user
# would run, and against the machine's floor: cp -r of the unpacked files and the download alone),
# the output relay and the launcher, ROUNDS rounds of each (default 3), one benchmark at a time.
# Each round's whole output is kept in LOG_DIR; printed at the end, round by round, are the lines
# that give a figure against its goal. Run it on a quiet machine: a build or a test run beside it
# moves every figure.
#
#   bench/goals.sh
#   ROUNDS=1 LOG_DIR=/tmp/goals bench/goals.sh
#   BENCHMARKS="install floor" bench/goals.sh     # some of them only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-3}
logs=${LOG_DIR:-$root/build/goals}
mkdir -p "$logs"

read -r -a benchmarks <<<"${BENCHMARKS:-install floor runner shell}"
run_benchmark() { # name
  case $1 in
    install) "$root/bench/install_bench.sh" ;;
    floor) "$root/bench/install_floor_bench.sh" ;;
    runner) "$root/bench/runner_bench.sh" ;;
    shell) "$root/bench/shell_bench.sh" --events 1000000 --clicks 25 ;;
  esac
}

# Each benchmark starts on a settled machine: the one before leaves writeback and reclaim behind
# (the install benchmark writes and deletes gigabytes), which otherwise falls on the next.
settle() {
  sync
  sleep "${SETTLE_SECONDS:-30}"
}

for round in $(seq "$rounds"); do
  for name in "${benchmarks[@]}"; do
    settle
    echo "== round $round of $rounds: $name (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
    run_benchmark "$name" >"$logs/$name-$round.txt" 2>&1 || {
      echo "goals: the $name benchmark failed; see $logs/$name-$round.txt" >&2
      exit 1
    }
  done
done

for round in $(seq "$rounds"); do
  echo "== round $round of $rounds"
  for name in "${benchmarks[@]}"; do
    echo "-- $name"
    grep -E "goal|pipe alone|CPU-drawn like|== .*(archive|lines)|^-- |instructions per entry|outside decoding|all delivered|start-up goes|load average" \
      "$logs/$name-$round.txt" || true
  done
done
