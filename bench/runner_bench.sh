#!/usr/bin/env bash
# Module output benchmark (not a test): a worker writes LINES lines of 100 bytes. Compared:
#   bare   node running the module script straight into /dev/null
#   ours   kavelo-cli run_module: every line read, split, turned into a "module-log" event and
#          printed as a JSON line (into /dev/null)
# Prints the best wall time of RUNS runs of each with its CPU time, the ratio ours / bare (goal: at
# most 2.0), and kavelo-cli's own peak RSS for 100,000 and for LINES lines: it must not grow with
# the number of lines. The machine's load average is printed too: on a busy machine the wall
# times follow the CPU time each side gets rather than the work it does.
#
#   bench/runner_bench.sh                 # 1,000,000 lines, best of 3
#   LINES=2000000 RUNS=5 bench/runner_bench.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench-runner}
lines=${LINES:-1000000}
small_lines=100000
runs=${RUNS:-3}
[ -x /usr/bin/time ] || { echo "runner_bench: /usr/bin/time missing (run scripts/setup)"; exit 1; }
command -v node >/dev/null || { echo "runner_bench: node missing (run scripts/setup)"; exit 1; }

echo "== building a release kavelo-cli in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVELO_SANITIZE=OFF \
  -DKAVELO_BUILD_TESTS=OFF -DKAVELO_BUILD_SHELL=OFF >/dev/null
cmake --build "$build" -j2 --target kavelo-cli >/dev/null
cli=$build/tools/cli/kavelo-cli

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
# The worker writes with blocking writes of 1,000 lines at a time, so it waits for its reader
# instead of queueing output in its own memory; the bare run uses the very same script.
write_module() {
  local folder=$data/Lumadeck/modules/bench/$1
  mkdir -p "$folder"
  cat >"$folder/index.js" <<JS
const fs = require('fs');
const total = $1;
const pad = 'x'.repeat(90);
for (let i = 0; i < total; i += 1000) {
  let chunk = '';
  for (let j = i; j < Math.min(i + 1000, total); j++) chunk += String(j).padStart(9, '0') + pad + '\n';
  const buffer = Buffer.from(chunk);
  for (let off = 0; off < buffer.length; ) {
    try { off += fs.writeSync(1, buffer, off); } catch (e) { if (e.code !== 'EAGAIN') throw e; }
  }
}
JS
}
write_module "$lines"
write_module "$small_lines"

# Runs a command RUNS times; prints "best-wall-seconds peak-rss-kb cpu-seconds" (GNU time, of the
# fastest run; the CPU time counts the whole process tree, so ours includes the worker's).
measure() {
  local best="" best_rss="" best_cpu="" wall rss user sys times
  times=$(mktemp)
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$times" -f '%e %M %U %S' "$@" >/dev/null 2>&1
    read -r wall rss user sys <"$times"
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then
      best=$wall best_rss=$rss best_cpu=$(awk "BEGIN{print $user + $sys}")
    fi
  done
  rm -f "$times"
  echo "$best $best_rss $best_cpu"
}

run_ours() {
  XDG_DATA_HOME=$data exec "$cli" run_module "{\"id\":\"bench\",\"version\":\"$1\",\"envVars\":{}}"
}

# kavelo-cli's own peak RSS (VmHWM, which only grows), read until it ends. GNU time's figure
# would be the worker's: it reports the largest process of the tree, and node is larger.
own_peak_rss() {
  run_ours "$1" >/dev/null &
  local pid=$! peak="" now
  while kill -0 "$pid" 2>/dev/null; do
    now=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$now" ] && peak=$now
    sleep 0.02
  done
  wait "$pid"
  echo "$peak"
}

# Sanity: every line arrives as one event, then the exit event and the outcome.
printed=$(run_ours "$small_lines" | grep -c '"stream":"stdout"')
[ "$printed" = "$small_lines" ] || { echo "runner_bench: $printed of $small_lines lines"; exit 1; }

export -f run_ours
export cli data
echo "== $lines lines of 100 bytes, best of $runs (load average now: $(cut -d' ' -f1 /proc/loadavg))"
read -r bare_wall bare_rss bare_cpu <<<"$(measure node "$data/Lumadeck/modules/bench/$lines/index.js")"
read -r ours_wall _ ours_cpu <<<"$(measure bash -c "run_ours $lines")"
small_rss=$(own_peak_rss "$small_lines")
ours_rss=$(own_peak_rss "$lines")

printf '%-42s %6s s wall %6s s CPU   peak RSS %7s KB (node)\n' "bare: node > /dev/null" \
  "$bare_wall" "$bare_cpu" "$bare_rss"
printf '%-42s %6s s wall %6s s CPU (worker included)\n' "ours: kavelo-cli run_module > /dev/null" \
  "$ours_wall" "$ours_cpu"
awk -v o="$ours_wall" -v b="$bare_wall" 'BEGIN { printf "ratio ours / bare: %.2f (goal <= 2.00)\n", o / b }'
printf 'kavelo-cli own peak RSS: %s KB at %s lines, %s KB at %s lines\n' \
  "$small_rss" "$small_lines" "$ours_rss" "$lines"
