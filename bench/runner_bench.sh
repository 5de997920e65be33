#!/usr/bin/env bash
# Module output benchmark (not a test). A worker writes numbered lines as fast as it can; compared:
#   bare   node running the module script straight into /dev/null
#   pipe   the same into a pipe read by cat (into /dev/null): the least any reader of the worker's
#          output costs, a copy into the pipe and one out of it, which /dev/null spares node
#   ours   kavelo-cli run_module: every line read, split, turned into a "module-log" event and
#          printed as a JSON line (into /dev/null)
# Two floods: LINES lines of 100 bytes and LONG_LINES lines of 10 KB. For each, RUNS runs of bare
# and ours, alternating (a shared machine's load then falls on both alike); printed are the median
# wall and CPU times (CPU of the whole process tree, so ours includes the worker's), their ratios
# against the goals (wall at most 1.2x, CPU under 1.5x), kavelo-cli's own peak RSS (it must not
# grow with the number of lines), and kavelo-cli's own instructions per line, counted by callgrind
# (steady whatever the machine's load; the worker runs natively beside it, uncounted).
#
#   bench/runner_bench.sh                       # 1,000,000 and 100,000 lines, 5 runs each
#   LINES=2000000 RUNS=7 bench/runner_bench.sh
#   CLI=build/dev/tools/cli/kavelo-cli bench/runner_bench.sh    # an already built kavelo-cli
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench-runner}
lines=${LINES:-1000000}
long_lines=${LONG_LINES:-100000}
runs=${RUNS:-5}
[ -x /usr/bin/time ] || { echo "runner_bench: /usr/bin/time missing (run scripts/setup)"; exit 1; }
command -v node >/dev/null || { echo "runner_bench: node missing (run scripts/setup)"; exit 1; }

if [ -n "${CLI:-}" ]; then
  cli=$(cd "$(dirname "$CLI")" && pwd)/$(basename "$CLI")
else
  echo "== building a release kavelo-cli in $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVELO_SANITIZE=OFF \
    -DKAVELO_BUILD_TESTS=OFF -DKAVELO_BUILD_SHELL=OFF >/dev/null
  cmake --build "$build" -j2 --target kavelo-cli >/dev/null
  cli=$build/tools/cli/kavelo-cli
fi

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
# Module "bench", version COUNT-LENGTH: COUNT lines of LENGTH bytes (the line feed included),
# written with blocking writes of about 100 KB, so the worker waits for its reader instead of
# queueing output in its own memory; the bare run uses the very same script.
write_module() {
  local count=$1 length=$2
  local folder=$data/Lumadeck/modules/bench/$count-$length
  mkdir -p "$folder"
  cat >"$folder/index.js" <<JS
const fs = require('fs');
const total = $count;
const pad = 'x'.repeat($length - 10);
const perWrite = Math.max(1, Math.floor(100000 / $length));
for (let i = 0; i < total; i += perWrite) {
  let chunk = '';
  for (let j = i; j < Math.min(i + perWrite, total); j++) chunk += String(j).padStart(9, '0') + pad + '\n';
  const buffer = Buffer.from(chunk);
  for (let off = 0; off < buffer.length; ) {
    try { off += fs.writeSync(1, buffer, off); } catch (e) { if (e.code !== 'EAGAIN') throw e; }
  }
}
JS
}

run_ours() {
  XDG_DATA_HOME=$data exec "$cli" run_module "{\"id\":\"bench\",\"version\":\"$1\",\"envVars\":{}}"
}
export -f run_ours
export cli data

# One run: "wall-seconds cpu-seconds" (GNU time; the CPU counts the whole process tree).
timed() {
  local times wall user sys
  times=$(mktemp)
  /usr/bin/time -o "$times" -f '%e %U %S' "$@" >/dev/null 2>&1
  read -r wall user sys <"$times"
  rm -f "$times"
  echo "$wall $(awk "BEGIN{print $user + $sys}")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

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

# kavelo-cli's own instructions (callgrind) for a run of module version $1.
instructions() {
  local out
  out=$(mktemp)
  XDG_DATA_HOME=$data valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$cli" run_module "{\"id\":\"bench\",\"version\":\"$1\",\"envVars\":{}}" >/dev/null 2>"$out"
  awk '/Collected :/ { print $NF }' "$out"
  rm -f "$out"
}

flood() {
  local count=$1 length=$2 label=$3
  local version=$count-$length small=$((count / 10))-$length
  write_module "$count" "$length"
  write_module "$((count / 10))" "$length"
  # Sanity: every line arrives as one event, then the exit event and the outcome.
  local printed
  printed=$(run_ours "$small" | grep -c '"stream":"stdout"')
  [ "$printed" = "$((count / 10))" ] || { echo "runner_bench: $printed of $((count / 10)) lines"; exit 1; }

  echo "== $label: $runs runs each, alternating (load average now: $(cut -d' ' -f1 /proc/loadavg))"
  local bare=() piped=() ours=() i
  local script=$data/Lumadeck/modules/bench/$version/index.js
  for i in $(seq "$runs"); do
    bare+=("$(timed node "$script")")
    piped+=("$(timed bash -c "node '$script' | cat")")
    ours+=("$(timed bash -c "run_ours $version")")
  done
  local bare_wall bare_cpu pipe_wall pipe_cpu ours_wall ours_cpu
  bare_wall=$(printf '%s\n' "${bare[@]}" | cut -d' ' -f1 | median)
  bare_cpu=$(printf '%s\n' "${bare[@]}" | cut -d' ' -f2 | median)
  pipe_wall=$(printf '%s\n' "${piped[@]}" | cut -d' ' -f1 | median)
  pipe_cpu=$(printf '%s\n' "${piped[@]}" | cut -d' ' -f2 | median)
  ours_wall=$(printf '%s\n' "${ours[@]}" | cut -d' ' -f1 | median)
  ours_cpu=$(printf '%s\n' "${ours[@]}" | cut -d' ' -f2 | median)
  printf '%-42s %6s s wall %6s s CPU (medians)\n' "bare: node > /dev/null" "$bare_wall" "$bare_cpu"
  printf '%-42s %6s s wall %6s s CPU (cat included)\n' "pipe: node | cat > /dev/null" \
    "$pipe_wall" "$pipe_cpu"
  printf '%-42s %6s s wall %6s s CPU (worker included)\n' \
    "ours: kavelo-cli run_module > /dev/null" "$ours_wall" "$ours_cpu"
  awk -v o="$ours_wall" -v b="$bare_wall" -v oc="$ours_cpu" -v bc="$bare_cpu" 'BEGIN {
    printf "ratio ours / bare: wall %.2f (goal <= 1.20), CPU %.2f (goal < 1.50)\n", o / b, oc / bc }'
  awk -v p="$pipe_wall" -v b="$bare_wall" -v pc="$pipe_cpu" -v bc="$bare_cpu" \
    -v o="$ours_wall" -v oc="$ours_cpu" 'BEGIN {
    printf "the pipe alone / bare: wall %.2f, CPU %.2f; ours / the pipe alone: wall %.2f, CPU %.2f\n",
      p / b, pc / bc, o / p, oc / pc }'
  printf 'kavelo-cli own peak RSS: %s KB at %s lines, %s KB at %s lines\n' \
    "$(own_peak_rss "$small")" "$((count / 10))" "$(own_peak_rss "$version")" "$count"
  if command -v valgrind >/dev/null; then
    local few many
    few=$(instructions "$small")
    write_module "$((count / 5))" "$length"
    many=$(instructions "$((count / 5))-$length")
    awk -v f="$few" -v m="$many" -v n="$((count / 5 - count / 10))" -v len="$length" 'BEGIN {
      printf "kavelo-cli own instructions per line (callgrind): %.0f (%.2f per byte)\n",
        (m - f) / n, (m - f) / n / len }'
  fi
}

flood "$lines" 100 "$lines lines of 100 bytes"
flood "$long_lines" 10000 "$long_lines lines of 10 KB"
