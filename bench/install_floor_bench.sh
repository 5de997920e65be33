#!/usr/bin/env bash
# The install against the machine's own floor (not a test): kavelo-cli install_module against
# putting the same files on disk, `cp -r` of the unpacked tree (no download, no hash, no
# decoding), and against the download alone (`curl -o /dev/null`) from a server throttled to
# 50 MB/s, where the network is slower than the disk. Everything runs on loopback.
#
#   bench/install_floor_bench.sh                 # medians of 5 alternating rounds
#   RUNS=7 PINNED=2,3 bench/install_floor_bench.sh
#   KAVELO_CLI=/path/to/kavelo-cli bench/install_floor_bench.sh   # another build, same yardsticks
#   SKIP_WIDE=1 bench/install_floor_bench.sh     # leave out the 200,000-entry memory run
#   SKIP_CALLGRIND=1 bench/install_floor_bench.sh # leave out the instruction counts
#
# Archives (made once, kept in WORK_DIR):
#   tree   20,001 small files like a node_modules folder (about 18 MB, 85 MB unpacked)
#   big    the install benchmark's 125 MB archive: 2,006 files, 208 MB unpacked
#   wide   200,000 tiny files, for the memory of the entry table only
# Each archive is timed on two cores (taskset -c $PINNED, the measured process and everything it
# starts) and on all cores: a fresh install; an install over an installed copy of itself; an
# install over the version before it (every second file changed), which is removed at the end;
# and `cp -r` of the tree the install leaves. The big archive is also installed from the
# throttled server against `curl -o /dev/null` of the same address. The runs alternate, so that
# a load that comes and goes falls on all of them alike; printed are medians (wall time, CPU
# time: user + system, peak RSS) and every ratio against its goal. An install is timed twice:
# until kavelo-cli prints its answer (what the user waits for, and what every goal reads)
# and until the process ends (which adds the freeing of the replaced versions after the answer).
#
# Last, the instructions per entry of the tree's install, counted by callgrind (steady on a shared
# machine, and the same on two cores and on all: more threads must not add work): all of them,
# and those outside decoding, the CRC-32 and SHA-256 (under valgrind OpenSSL's SHA-256 runs
# without the processor's SHA instructions, so its count says nothing of the real cost).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
work=${WORK_DIR:-$build/install-floor}
runs=${RUNS:-5}
pinned=${PINNED:-0,1}
all_cores=0-$(($(nproc) - 1))
[ -x /usr/bin/time ] || { echo "install_floor_bench: /usr/bin/time missing (run scripts/setup)"; exit 1; }
command -v unzip >/dev/null || { echo "install_floor_bench: unzip missing (run scripts/setup)"; exit 1; }
# shellcheck source=release_tools.sh
. "$root/bench/release_tools.sh"
cli=${KAVELO_CLI:-$cli}

mkdir -p "$work/modules"
make_archive() { # id version generator-arguments...
  local folder=$work/modules/$1 version=$2
  shift 2
  if [ ! -f "$folder/$version.zip" ]; then
    echo "== generating $folder/$version.zip" >&2
    mkdir -p "$folder"
    python3 "$root/bench/install_bench_archive.py" "$folder/$version.zip.part" "$@"
    mv "$folder/$version.zip.part" "$folder/$version.zip"
  fi
  printf '{"name":"%s","version":"1.0.0","description":"benchmark"}\n' "$(basename "$folder")" \
    >"$folder/module.json"
}
make_archive tree 1.0.0 --tree 20001
make_archive tree 0.9.0 --tree 20001 --older
make_archive big 1.0.0 125
make_archive big 0.9.0 125 --older
[ -n "${SKIP_WIDE:-}" ] || make_archive wide 1.0.0 --tree 200000 --tiny

start_service "$work/service.out" --modules "$work/modules" --hash-iterations 1000 --test-knobs
trap 'kill $service_pid 2>/dev/null; wait $service_pid 2>/dev/null || true' EXIT
token=$(benchmark_token)

# The arguments of an install of `id` at `version`, with the download address's query `knobs`.
write_args() { # file id version [knobs]
  local sha
  sha=$(sha256sum "$work/modules/$2/$3.zip" | cut -d' ' -f1)
  printf '{"id":"%s","version":"%s","downloadUrl":"%s","token":"%s","expectedSha256":"%s"}' \
    "$2" "$3" "$(download_url "$2" "$3" "${4:-}")" "$token" "$sha" >"$1"
}
download_url() { # id version [knobs]
  echo "$base/api/v1/modules/$1/$2/download${3:+?$3}"
}
# 250,000 bytes every 5 ms: 50 MB/s.
throttle="chunk=250000&slow_ms=5"

# Runs a command under GNU time, once what earlier runs wrote is on disk (their writeback would
# fall on this one); prints "wall cpu peak_kib".
measure() {
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
    echo "install_floor_bench: failed: $*" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  }
  awk '{printf "%.3f %.3f %d\n", $1, $2 + $3, $4}' "$work/time.txt"
}

home=$work/home
installed() { # id version
  echo "$home/Lumadeck/modules/$1/$2"
}
# An install: prints "wall cpu peak_kib" of the whole process, as measure does, and writes into
# $work/answer.txt the seconds until kavelo-cli printed its answer (its last line). After the
# answer it still frees what the install replaced, so the process ends later.
install() { # cores args-file
  sync
  python3 -c '
import subprocess, sys, time
start = time.monotonic()
child = subprocess.Popen(sys.argv[3:], stdin=open(sys.argv[2], "rb"), stdout=subprocess.PIPE,
                         stderr=open(sys.argv[1] + "/stderr.txt", "wb"))
answered = None
for line in child.stdout:
  if line.startswith(b"{\"ok\"") or line.startswith(b"{\"error\""):
    answered = time.monotonic() - start
if child.wait() != 0 or answered is None:
  sys.exit(1)
open(sys.argv[1] + "/answer.txt", "w").write("%.3f\n" % answered)
' "$work" "$2" /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" env XDG_DATA_HOME="$home" \
    taskset -c "$1" "$cli" install_module - || {
    echo "install_floor_bench: failed: install $2" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  }
  awk '{printf "%.3f %.3f %d\n", $1, $2 + $3, $4}' "$work/time.txt"
}
# The yardstick tree: the files an install leaves, unpacked once.
tree_of() { # id
  local tree=$work/unpacked/$1
  if [ ! -d "$tree" ]; then
    mkdir -p "$tree"
    unzip -q "$work/modules/$1/1.0.0.zip" -d "$tree"
  fi
  echo "$tree"
}

# Sets fresh, over_self, over_older, copy (and, for the big archive, throttled and download) to
# medians of "wall cpu kib".
median() { # column
  sort -n -k"$1" | awk '{line[NR]=$0} END{print line[int(NR/2)+1]}'
}
compare() { # id cores
  local id=$1 cores=$2 round tree
  local fresh_runs="" self_runs="" older_runs="" copy_runs="" slow_runs="" curl_runs=""
  local fresh_answers="" self_answers="" older_answers="" slow_answers=""
  tree=$(tree_of "$id")
  write_args "$work/new.json" "$id" 1.0.0
  write_args "$work/old.json" "$id" 0.9.0
  write_args "$work/slow.json" "$id" 1.0.0 "$throttle"
  for round in $(seq "$runs"); do
    rm -rf "$home"
    fresh_runs+="$(install "$cores" "$work/new.json")"$'\n'
    fresh_answers+="$(cat "$work/answer.txt")"$'\n'
    self_runs+="$(install "$cores" "$work/new.json")"$'\n'
    self_answers+="$(cat "$work/answer.txt")"$'\n'
    rm -rf "$home"
    install "$cores" "$work/old.json" >/dev/null
    older_runs+="$(install "$cores" "$work/new.json")"$'\n'
    older_answers+="$(cat "$work/answer.txt")"$'\n'
    rm -rf "$work/copy" "$home"
    copy_runs+="$(measure taskset -c "$cores" cp -r "$tree" "$work/copy")"$'\n'
    rm -rf "$work/copy"
    if [ "$id" = big ]; then
      slow_runs+="$(install "$cores" "$work/slow.json")"$'\n'
      slow_answers+="$(cat "$work/answer.txt")"$'\n'
      rm -rf "$home"
      curl_runs+="$(measure taskset -c "$cores" curl -sS -f -H "Authorization: Bearer $token" \
        -o /dev/null "$(download_url big 1.0.0 "$throttle")")"$'\n'
    fi
    echo "   $id on cores $cores: round $round of $runs done" >&2
  done
  fresh=$(printf '%s' "$fresh_runs" | median 1)
  fresh_cpu=$(printf '%s' "$fresh_runs" | median 2)
  fresh_rss=$(printf '%s' "$fresh_runs" | median 3)
  over_self=$(printf '%s' "$self_runs" | median 1)
  over_older=$(printf '%s' "$older_runs" | median 1)
  fresh_answer=$(printf '%s' "$fresh_answers" | median 1)
  self_answer=$(printf '%s' "$self_answers" | median 1)
  older_answer=$(printf '%s' "$older_answers" | median 1)
  copy=$(printf '%s' "$copy_runs" | median 1)
  copy_cpu=$(printf '%s' "$copy_runs" | median 2)
  if [ "$id" = big ]; then
    throttled=$(printf '%s' "$slow_runs" | median 1)
    throttled_answer=$(printf '%s' "$slow_answers" | median 1)
    download=$(printf '%s' "$curl_runs" | median 1)
  fi
  rm -rf "$home"
}

figure() { # label value unit
  awk -v label="$1" -v v="$2" -v unit="$3" 'BEGIN{printf "%-52s %8.3f %s\n", label, v, unit}'
}
ratio() { # label ours other goal
  awk -v label="$1" -v a="$2" -v b="$3" -v goal="$4" \
    'BEGIN{r=a/b; printf "%-52s %8.2f   (goal <= %s: %s)\n", label, r, goal, (r<=goal?"met":"NOT met")}'
}
wall() { echo "${1%% *}"; }
cpu() { local rest=${1#* }; echo "${rest% *}"; }
rss_kib() { echo "${1##* }"; }
print_run() { # label
  echo "-- $1"
  figure "ours, fresh install: wall" "$(wall "$fresh")" s
  figure "ours, fresh install: until the answer" "$fresh_answer" s
  figure "ours, fresh install: CPU (user + system)" "$(cpu "$fresh_cpu")" s
  figure "ours, over an installed copy of itself: wall" "$(wall "$over_self")" s
  figure "ours, over an installed copy of itself: answer" "$self_answer" s
  figure "ours, over the version before it: wall" "$(wall "$over_older")" s
  figure "ours, over the version before it: answer" "$older_answer" s
  figure "cp -r of the unpacked tree: wall" "$(wall "$copy")" s
  figure "cp -r of the unpacked tree: CPU (user + system)" "$(cpu "$copy_cpu")" s
}

# A figure beside the goals, judged against none.
aside() { # label ours other
  awk -v label="$1" -v a="$2" -v b="$3" 'BEGIN{printf "%-52s %8.2f   (no goal)\n", label, a/b}'
}
# The goals read the time until the answer, which is what the user waits for (in kavelo-cli and in
# the launcher alike); the time until the process ends adds the freeing of what the install
# replaced (and of the temporary archive), done after the answer, and is printed beside them.
reinstall_ratios() { # label
  ratio "over itself / fresh, until the answer, $1" "$self_answer" "$fresh_answer" 1.1
  ratio "over the version before / fresh, answer, $1" "$older_answer" "$fresh_answer" 1.1
  aside "over itself / fresh, to the end, $1" "$(wall "$over_self")" "$(wall "$fresh")"
  aside "over the version before / fresh, to the end, $1" "$(wall "$over_older")" "$(wall "$fresh")"
}

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs"
echo "== medians of $runs alternating rounds; two cores are $pinned"

echo "== tree archive: 20,001 files, $(stat -c %s "$work/modules/tree/1.0.0.zip") bytes"
compare tree "$pinned"
print_run "two cores"
ratio "wall ours / cp -r, two cores" "$fresh_answer" "$(wall "$copy")" 0.7
aside "wall ours / cp -r, to the end, two cores" "$(wall "$fresh")" "$(wall "$copy")"
ratio "CPU ours / cp -r, two cores" "$(cpu "$fresh_cpu")" "$(cpu "$copy_cpu")" 1.2
reinstall_ratios "two cores"
awk -v m="$(rss_kib "$fresh_rss")" \
  'BEGIN{printf "%-52s %8.1f MiB  (goal < 32 MiB: %s)\n", "peak RSS, 20,001 entries", m/1024, (m<32768?"met":"NOT met")}'
tree_cpu_two=$(cpu "$fresh_cpu")
compare tree "$all_cores"
print_run "all cores"
ratio "wall ours / cp -r, all cores" "$fresh_answer" "$(wall "$copy")" 1.0
aside "wall ours / cp -r, to the end, all cores" "$(wall "$fresh")" "$(wall "$copy")"
reinstall_ratios "all cores"
ratio "CPU all cores / CPU two cores (threads add no work)" "$(cpu "$fresh_cpu")" "$tree_cpu_two" 1.1

echo "== big archive: 2,006 files, $(stat -c %s "$work/modules/big/1.0.0.zip") bytes"
for cores in "$pinned" "$all_cores"; do
  compare big "$cores"
  label=$([ "$cores" = "$pinned" ] && echo "two cores" || echo "all cores")
  print_run "$label"
  figure "ours from a 50 MB/s server: wall" "$(wall "$throttled")" s
  figure "ours from a 50 MB/s server: until the answer" "$throttled_answer" s
  figure "curl -o /dev/null from the same server: wall" "$(wall "$download")" s
  ratio "wall ours / cp -r, $label" "$fresh_answer" "$(wall "$copy")" \
    "$([ "$cores" = "$pinned" ] && echo 1.1 || echo 1.0)"
  aside "wall ours / cp -r, to the end, $label" "$(wall "$fresh")" "$(wall "$copy")"
  ratio "wall ours / download alone at 50 MB/s, $label" "$throttled_answer" "$(wall "$download")" 1.2
  awk -v a="$throttled_answer" -v b="$(wall "$download")" -v label="answers after the download by, $label" \
    'BEGIN{d=a-b; printf "%-52s %8.3f s  (goal <= 0.2 s: %s)\n", label, d, (d<=0.2?"met":"NOT met")}'
  aside "wall ours / download alone at 50 MB/s, to the end, $label" "$(wall "$throttled")" \
    "$(wall "$download")"
  reinstall_ratios "$label"
  awk -v m="$(rss_kib "$fresh_rss")" -v label="peak RSS, 2,006 entries, $label" \
    'BEGIN{printf "%-52s %8.1f MiB\n", label, m/1024}'
done

if [ -z "${SKIP_WIDE:-}" ]; then
  echo "== wide archive: 200,000 tiny files, $(stat -c %s "$work/modules/wide/1.0.0.zip") bytes"
  write_args "$work/wide.json" wide 1.0.0
  rm -rf "$home"
  wide=$(install "$all_cores" "$work/wide.json")
  rm -rf "$home"
  figure "ours, fresh install: wall" "$(wall "$wide")" s
  awk -v m="$(rss_kib "$wide")" \
    'BEGIN{printf "%-52s %8.1f MiB  (goal < 48 MiB: %s)\n", "peak RSS, 200,000 entries", m/1024, (m<49152?"met":"NOT met")}'
fi
if [ -z "${SKIP_CALLGRIND:-}" ]; then
  command -v valgrind >/dev/null || { echo "install_floor_bench: valgrind missing (run scripts/setup)"; exit 1; }
  echo "== instructions per entry of the tree's install (callgrind, user space)"
  write_args "$work/new.json" tree 1.0.0
  for cores in "$pinned" "$all_cores"; do
    rm -rf "$home" "$work/callgrind.out"
    XDG_DATA_HOME="$home" taskset -c "$cores" valgrind --tool=callgrind \
      --callgrind-out-file="$work/callgrind.out" "$cli" install_module - <"$work/new.json" \
      >/dev/null 2>"$work/callgrind.log"
    callgrind_annotate --inclusive=yes "$work/callgrind.out" 2>/dev/null | awk -v cores="$cores" '
      { gsub(",", "", $1) }
      /PROGRAM TOTALS/ { total = $1 }
      /isal_inflate \[|SHA256_Update \[|kavelo::zip::update_crc32\(/ { content += $1 }
      END {
        printf "%-52s %8.0f\n", "instructions per entry, cores " cores, total / 20001
        printf "%-52s %8.0f\n", "  outside decoding, CRC-32 and SHA-256", (total - content) / 20001
      }'
  done
  rm -rf "$home"
fi
echo "== load average $(cut -d' ' -f1-3 /proc/loadavg) after the runs"
