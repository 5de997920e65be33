#!/usr/bin/env bash
# What the big archive's install cannot skip, run by the machine's own tools (not a test): the
# 125 MB archive received over loopback into a file, with and without hashing it, while the 208 MB
# of files it unpacks to are written (`cp -r` of the unpacked tree, which reads them from the page
# cache where the install decodes them). Set beside `cp -r` alone and the install itself, on two
# cores and on all, as medians of alternating rounds. The hashing receiver is receive_floor_bench:
# the launcher's HTTP client writing the file and its digest thread hashing it, nothing else.
#
#   bench/big_archive_floor.sh
#   RUNS=9 PINNED=2,3 bench/big_archive_floor.sh
#   KAVELO_CLI=/path/to/kavelo-cli bench/big_archive_floor.sh   # another build of the install
#
# The archive and its unpacked tree are those of install_floor_bench.sh (made there, or here).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
work=${WORK_DIR:-$build/install-floor}
runs=${RUNS:-7}
pinned=${PINNED:-0,1}
all_cores=0-$(($(nproc) - 1))
[ -x /usr/bin/time ] || { echo "big_archive_floor: /usr/bin/time missing (run scripts/setup)"; exit 1; }
command -v unzip >/dev/null || { echo "big_archive_floor: unzip missing (run scripts/setup)"; exit 1; }
# shellcheck source=release_tools.sh
. "$root/bench/release_tools.sh"
cli=${KAVELO_CLI:-$cli}
# The receiver needs the libraries' build, which the other benchmarks leave out.
floor_build=${KAVELO_FLOOR_BUILD:-$root/build/bench-floor}
if [ ! -f "$floor_build/build.ninja" ]; then
  cmake -S "$root" -B "$floor_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVELO_SANITIZE=OFF \
    -DKAVELO_BUILD_SHELL=OFF >/dev/null
fi
cmake --build "$floor_build" -j2 --target receive_floor_bench >/dev/null
receiver=$floor_build/bench/receive_floor_bench

archive=$work/modules/big/1.0.0.zip
if [ ! -f "$archive" ]; then
  mkdir -p "$work/modules/big"
  python3 "$root/bench/install_bench_archive.py" "$archive.part" 125
  mv "$archive.part" "$archive"
fi
printf '{"name":"big","version":"1.0.0","description":"benchmark"}\n' >"$work/modules/big/module.json"
tree=$work/unpacked/big
if [ ! -d "$tree" ]; then
  mkdir -p "$tree"
  unzip -q "$archive" -d "$tree"
fi

start_service "$work/service.out" --modules "$work/modules" --hash-iterations 1000
trap 'kill $service_pid 2>/dev/null; wait $service_pid 2>/dev/null || true' EXIT
token=$(benchmark_token)
url="$base/api/v1/modules/big/1.0.0/download"
printf '{"id":"big","version":"1.0.0","downloadUrl":"%s","token":"%s","expectedSha256":"%s"}' \
  "$url" "$token" "$(sha256sum "$archive" | cut -d' ' -f1)" >"$work/floor.json"
home=$work/floor-home
out=$work/floor-out
export url token tree out receiver

# Wall time of a command once what earlier runs wrote is on disk.
measure() {
  sync
  /usr/bin/time -f "%e" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
    echo "big_archive_floor: failed: $*" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  }
  cat "$work/time.txt"
}
fetch='curl -sS -f -H "Authorization: Bearer $token"'
declare -A commands=(
  [cp]='cp -r "$tree" "$out/copy"'
  [receive]="$fetch -o \"\$out/archive.zip\" \"\$url\""
  [receive_hash]='"$receiver" "$url" "$token" "$out/archive.zip"'
  [receive_and_cp]="$fetch -o \"\$out/archive.zip\" \"\$url\" & cp -r \"\$tree\" \"\$out/copy\"; wait"
  [receive_hash_and_cp]='"$receiver" "$url" "$token" "$out/archive.zip" & cp -r "$tree" "$out/copy"; wait'
)
order=(cp receive receive_and_cp receive_hash receive_hash_and_cp install)

median() { sort -n | awk '{v[NR]=$1} END{print v[int(NR/2)+1]}'; }
echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs"
for cores in "$pinned" "$all_cores"; do
  declare -A times=()
  for round in $(seq "$runs"); do
    for name in "${order[@]}"; do
      rm -rf "$out" "$home"
      mkdir -p "$out"
      if [ "$name" = install ]; then
        t=$(measure env XDG_DATA_HOME="$home" taskset -c "$cores" "$cli" install_module - <"$work/floor.json")
      else
        t=$(measure taskset -c "$cores" bash -c "${commands[$name]}")
      fi
      times[$name]+="$t"$'\n'
    done
  done
  rm -rf "$out" "$home"
  copy=$(printf '%s' "${times[cp]}" | median)
  echo "-- cores $cores: medians of $runs rounds, wall time, and against cp -r of the unpacked tree"
  for name in "${order[@]}"; do
    t=$(printf '%s' "${times[$name]}" | median)
    awk -v n="$name" -v t="$t" -v c="$copy" 'BEGIN{printf "%-22s %6.3f s  %5.2fx\n", n, t, t/c}'
  done
done
