#!/usr/bin/env bash
# Module install benchmark (not a test): kavelo-cli install_module against the tools a user would
# otherwise run, on one archive served by the reference service on loopback.
#
#   bench/install_bench.sh            # ~125 MB Deflate archive, medians of 5 alternating rounds
#   SIZE_MB=200 RUNS=7 bench/install_bench.sh
#   SKIP_SCALING=1 bench/install_bench.sh   # leave out the 50 MB / 500 MB memory comparison
#   SKIP_STORED=1 bench/install_bench.sh    # leave out the stored archive of the same files
#
# Compared, each as one sequential pipeline from download to unpacked files:
#   ours      kavelo-cli install_module (download, SHA-256 while writing, unpack on every core)
#   (a)       curl -o, sha256sum, unzip -o
#   (b)       curl -o, openssl dgst -sha256, 7zz x
#   7zz x     the unpacking of (b) alone, on the archive already on disk
# The runs alternate (ours, (a), (b), 7zz x, then again), so that a load that comes and goes on a
# shared machine falls on all of them alike. Prints the median wall time and the peak RSS (GNU time
# %M, the largest process of a pipeline) of each, each ratio against its goal, the same for a
# stored archive of the same files, and our peak RSS for a 50 MB and a 500 MB archive.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
work=${WORK_DIR:-$build/install-bench}
size_mb=${SIZE_MB:-125}
runs=${RUNS:-5}
seven_zip=$(command -v 7zz || command -v 7z || true)
[ -x /usr/bin/time ] || { echo "install_bench: /usr/bin/time missing (run scripts/setup)"; exit 1; }
[ -n "$seven_zip" ] || { echo "install_bench: 7zz missing (run scripts/setup)"; exit 1; }
# shellcheck source=release_tools.sh
. "$root/bench/release_tools.sh"

mkdir -p "$work/modules"
# One module per archive size (and method), generated once and kept for later runs.
make_module() { # size_mb [stored]
  local id=bench-$1${2:+-$2} folder
  folder=$work/modules/$id
  if [ ! -f "$folder/1.0.0.zip" ]; then
    echo "== generating a ${1} MB archive ${2:-}" >&2
    mkdir -p "$folder"
    python3 "$root/bench/install_bench_archive.py" "$folder/1.0.0.zip.part" "$1" ${2:+"$2"}
    mv "$folder/1.0.0.zip.part" "$folder/1.0.0.zip"
    printf '{"name":"benchmark %s MB","version":"1.0.0","description":"benchmark"}\n' "$1" \
      >"$folder/module.json"
  fi
  echo "$id"
}
main_id=$(make_module "$size_mb")
stored_id=""
[ -n "${SKIP_STORED:-}" ] || stored_id=$(make_module "$size_mb" stored)
if [ -z "${SKIP_SCALING:-}" ]; then
  make_module 50 >/dev/null
  make_module 500 >/dev/null
fi

service_out=$work/service.out
"$service_bin" --port 0 --modules "$work/modules" --hash-iterations 1000 >"$service_out" &
service_pid=$!
trap 'kill $service_pid 2>/dev/null; wait $service_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -s "$service_out" ] && break
  sleep 0.1
done
base=$(head -1 "$service_out" | sed 's/^listening on //')
token=$(curl -sS -X POST "$base/api/v1/agent/signup" -H 'Content-Type: application/json' \
  -d '{"email":"bench@example.com","password":"benchmark-password"}' |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
manifest=$(curl -sS -H "Authorization: Bearer $token" "$base/api/v1/modules/manifest")

entry() { # id field
  python3 -c 'import json,sys; m=json.loads(sys.argv[1]); e=[x for x in m["modules"] if x["id"]==sys.argv[2]][0]; print(e[sys.argv[3]])' \
    "$manifest" "$1" "$2"
}

# Runs a command under GNU time; prints "seconds peak_kib".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
    echo "install_bench: failed: $*" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  }
  cat "$work/time.txt"
}

run_ours() { # id
  local url sha
  url=$(entry "$1" downloadUrl)
  sha=$(entry "$1" sha256)
  # The arguments go on standard input, so the token stays out of the process list.
  printf '{"id":"%s","version":"1.0.0","downloadUrl":"%s","token":"%s","expectedSha256":"%s"}' \
    "$1" "$url" "$token" "$sha" >"$work/args.json"
  rm -rf "$work/ours"
  measure env XDG_DATA_HOME="$work/ours" "$cli" install_module - <"$work/args.json"
}

run_pipeline() { # id sha-tool unzip-tool
  local url out=$work/pipeline
  url=$(entry "$1" downloadUrl)
  rm -rf "$out"
  mkdir -p "$out"
  case $3 in
  unzip) unpack="unzip -q -o '$out/a.zip' -d '$out/files'" ;;
  7z) unpack="'$seven_zip' x -y -bd -bso0 -bsp0 -o'$out/files' '$out/a.zip'" ;;
  esac
  measure bash -c "curl -sS -f -H 'Authorization: Bearer $token' -o '$out/a.zip' '$url' && $2 '$out/a.zip' >/dev/null && $unpack"
}

# 7zz x alone, on the archive that the last pipeline downloaded.
run_7zz_alone() {
  local out=$work/pipeline
  rm -rf "$out/files"
  measure "$seven_zip" x -y -bd -bso0 -bsp0 -o"$out/files" "$out/a.zip"
}

# The median of "seconds kib" lines by seconds (the middle one; the upper middle for an even
# count), with the peak RSS of that run.
median() {
  sort -n | awk '{line[NR]=$0} END{print line[int(NR/2)+1]}'
}

# Runs the four contenders on one archive in alternating rounds; sets ours, seq_a, fast_b, alone.
compare() { # id
  local round ours_runs="" a_runs="" b_runs="" alone_runs=""
  for round in $(seq "$runs"); do
    ours_runs+="$(run_ours "$1")"$'\n'
    a_runs+="$(run_pipeline "$1" sha256sum unzip)"$'\n'
    b_runs+="$(run_pipeline "$1" "openssl dgst -sha256" 7z)"$'\n'
    alone_runs+="$(run_7zz_alone)"$'\n'
    echo "   round $round of $runs done" >&2
  done
  ours=$(printf '%s' "$ours_runs" | median)
  seq_a=$(printf '%s' "$a_runs" | median)
  fast_b=$(printf '%s' "$b_runs" | median)
  alone=$(printf '%s' "$alone_runs" | median)
}

report() { # label "seconds kib"
  awk -v label="$1" -v t="${2% *}" -v m="${2#* }" 'BEGIN{printf "%-46s %7.2f s  %7.1f MB peak RSS\n", label, t, m/1024}'
}
ratio() { # label ours other [goal]
  awk -v label="$1" -v a="${2% *}" -v b="${3% *}" -v goal="${4:-}" \
    'BEGIN{r=a/b; printf "%-46s %7.2f", label, r; if (goal != "") printf "   (goal <= %s: %s)", goal, (r<=goal?"met":"NOT met"); printf "\n"}'
}
print_comparison() { # title
  echo "== $1"
  report "ours: kavelo-cli install_module" "$ours"
  report "(a) curl -o + sha256sum + unzip -o" "$seq_a"
  report "(b) curl -o + openssl dgst -sha256 + 7zz x" "$fast_b"
  report "7zz x alone" "$alone"
}

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs"
echo "== $(entry "$main_id" sizeBytes) byte Deflate archive, medians of $runs alternating rounds"
compare "$main_id"
print_comparison "Deflate archive"
ratio "wall time ours / (a)" "$ours" "$seq_a" 0.35
ratio "wall time ours / (b)" "$ours" "$fast_b" 0.5
ratio "wall time ours / 7zz x alone" "$ours" "$alone"
awk -v m="${ours#* }" 'BEGIN{printf "%-46s %7.1f MB  (goal < 48 MB: %s)\n", "peak RSS of ours", m/1024, (m<49152?"met":"NOT met")}'

if [ -n "$stored_id" ]; then
  echo "== $(entry "$stored_id" sizeBytes) byte stored archive of the same files"
  compare "$stored_id"
  print_comparison "stored archive"
  ratio "wall time ours / (a)" "$ours" "$seq_a"
  ratio "wall time ours / (b)" "$ours" "$fast_b"
  ratio "wall time ours / 7zz x alone" "$ours" "$alone"
fi

if [ -z "${SKIP_SCALING:-}" ]; then
  echo "== peak RSS of ours against archive size"
  small=$(run_ours bench-50)
  large=$(run_ours bench-500)
  report "ours, $(entry bench-50 sizeBytes) byte archive" "$small"
  report "ours, $(entry bench-500 sizeBytes) byte archive" "$large"
  awk -v a="${small#* }" -v b="${large#* }" \
    'BEGIN{printf "%-46s %7.1f MB  (goal < 48 MB and flat: %s)\n", "growth 50 MB -> 500 MB", (b-a)/1024, (b<49152 && b-a<8192?"met":"NOT met")}'
fi
echo "== load average $(cut -d' ' -f1-3 /proc/loadavg) after the runs"
rm -rf "$work/ours" "$work/pipeline"
