#!/usr/bin/env bash
# Module install benchmark of the Windows layer (not a test): kavelo-cli.exe install_module from a
# release cross build, run under Wine, against kavelo-cli install_module from the Linux release
# build, on the install benchmark's archive served by the reference service on loopback.
#
#   bench/install_wine_bench.sh           # ~125 MB Deflate archive, medians of 5 alternating rounds
#   SIZE_MB=50 RUNS=3 bench/install_wine_bench.sh
#
# The ratio is Wine over Linux, and Wine's own cost is part of it: starting a Windows process
# under Wine (its loader and system libraries), the wineserver round trips of every file and
# synchronisation call, and Wine's WinHTTP, CNG and file system on top of the Linux ones. So the
# figure says what the Windows code costs on this machine, not what it would cost on Windows;
# the Windows layer shares the download, digest and unpacking code with Linux and differs in the
# transport (WinHTTP), the digest provider (CNG) and the file calls. The wineserver is started
# once before the rounds and kept running, so its start is not in any timed run.
#
# Prints the median wall time and the peak RSS (GNU time %M; under Wine that of the process that
# runs kavelo-cli.exe, Wine's own libraries included, the wineserver not) of each, then the ratio.
# Runs in a private Wine prefix made for it and removed afterwards, with its wineserver and the
# reference service stopped at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
windows_build=${WINDOWS_BUILD_DIR:-$root/build/windows-release}
work=${WORK_DIR:-$build/install-wine-bench}
size_mb=${SIZE_MB:-125}
runs=${RUNS:-5}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x /usr/bin/time ] || { echo "install_wine_bench: /usr/bin/time missing (run scripts/setup)"; exit 1; }
[ -x "$wine" ] || { echo "install_wine_bench: wine64 missing (run scripts/setup)"; exit 1; }
# shellcheck source=release_tools.sh
. "$root/bench/release_tools.sh"

echo "== building the Windows release cross build in $windows_build"
cmake -S "$root" -B "$windows_build" -G Ninja \
  --toolchain "$root/cmake/toolchains/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DKAVELO_BUILD_TESTS=OFF -DKAVELO_BUILD_SHELL=OFF >/dev/null
cmake --build "$windows_build" -j2 --target kavelo-cli >/dev/null
windows_cli=$windows_build/bin/kavelo-cli.exe

id=bench-$size_mb
module=$work/modules/$id
mkdir -p "$module"
if [ ! -f "$module/1.0.0.zip" ]; then
  echo "== generating a $size_mb MB archive" >&2
  python3 "$root/bench/install_bench_archive.py" "$module/1.0.0.zip.part" "$size_mb"
  mv "$module/1.0.0.zip.part" "$module/1.0.0.zip"
  printf '{"name":"benchmark %s MB","version":"1.0.0","description":"benchmark"}\n' "$size_mb" \
    >"$module/module.json"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-wine-bench-XXXXXX")
export WINEPREFIX="$scratch/prefix" WINELOADER="$wine" WINEDEBUG=-all
# No Mono and no Gecko: nothing here needs them, and their install prompts would wait forever.
export WINEDLLOVERRIDES="mscoree,mshtml="
service_pid=""
cleanup() {
  "$wineserver" -k 2>/dev/null || true # this prefix's server only
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch" "$work/linux" "$work/args.json"
}
trap cleanup EXIT
echo "== making a Wine prefix"
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w
"$wineserver" -p # kept until cleanup, so that no timed run starts it
# Wine sets LOCALAPPDATA from the prefix's user profile, whatever the environment says, so the
# Windows runs install into the prefix.
windows_modules=$(echo "$WINEPREFIX"/drive_c/users/*/AppData/Local)/Lumadeck

start_service "$scratch/service.out" --modules "$work/modules" --hash-iterations 1000
token=$(benchmark_token)
manifest=$(curl -sS -H "Authorization: Bearer $token" "$base/api/v1/modules/manifest")
entry() { # field
  python3 -c 'import json,sys; m=json.loads(sys.argv[1]); e=[x for x in m["modules"] if x["id"]==sys.argv[2]][0]; print(e[sys.argv[3]])' \
    "$manifest" "$id" "$1"
}
# The arguments go on standard input, so the token stays out of the process list.
printf '{"id":"%s","version":"1.0.0","downloadUrl":"%s","token":"%s","expectedSha256":"%s"}' \
  "$id" "$(entry downloadUrl)" "$token" "$(entry sha256)" >"$work/args.json"

# Runs an install under GNU time and checks its outcome; prints "seconds peak_kib".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" <"$work/args.json" >"$work/out.txt" \
    2>"$work/stderr.txt" || true
  if [ "$(tail -1 "$work/out.txt")" != '{"ok":null}' ]; then
    echo "install_wine_bench: failed: $*" >&2
    tail -3 "$work/out.txt" "$work/stderr.txt" >&2
    exit 1
  fi
  tail -1 "$work/time.txt"
}
run_linux() {
  rm -rf "$work/linux"
  measure env XDG_DATA_HOME="$work/linux" "$cli" install_module -
}
run_wine() {
  rm -rf "$windows_modules"
  measure "$wine" "$windows_cli" install_module -
}

# The median of "seconds kib" lines by seconds (the upper middle for an even count), with the
# peak RSS of that run.
median() {
  sort -n | awk '{line[NR]=$0} END{print line[int(NR/2)+1]}'
}
report() { # label "seconds kib"
  awk -v label="$1" -v t="${2% *}" -v m="${2#* }" \
    'BEGIN{printf "%-48s %7.2f s  %7.1f MB peak RSS\n", label, t, m/1024}'
}

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs"
echo "== $(entry sizeBytes) byte Deflate archive, medians of $runs alternating rounds"
linux_runs="" wine_runs=""
for round in $(seq "$runs"); do
  linux_runs+="$(run_linux)"$'\n'
  wine_runs+="$(run_wine)"$'\n'
  echo "   round $round of $runs done" >&2
done
linux=$(printf '%s' "$linux_runs" | median)
windows=$(printf '%s' "$wine_runs" | median)
report "Linux: kavelo-cli install_module" "$linux"
report "Wine: kavelo-cli.exe install_module" "$windows"
awk -v a="${windows% *}" -v b="${linux% *}" \
  'BEGIN{printf "%-48s %7.2f  (Wine overhead included)\n", "wall time Wine / Linux", a/b}'
awk -v a="${windows#* }" -v b="${linux#* }" \
  'BEGIN{printf "%-48s %7.2f  (Wine libraries included)\n", "peak RSS Wine / Linux", a/b}'
# Both runs must have unpacked the same files.
if diff -rq "$work/linux/Lumadeck/modules/$id" "$windows_modules/modules/$id" >/dev/null; then
  echo "== both builds unpacked the same files"
else
  echo "install_wine_bench: the two builds unpacked different files" >&2
  exit 1
fi
echo "== load average $(cut -d' ' -f1-3 /proc/loadavg) after the runs"
