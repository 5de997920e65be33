#!/usr/bin/env bash
# Hostile archives against module installs (not a test): what a compression bomb, a decoder that
# asks for a huge dictionary, a killed install, a reinstall from an archive of repeated names and
# two installs of one module at once cost and leave behind, measured on kavelo-cli against the
# reference service on loopback. Each archive comes with a wrong digest unless said otherwise.
#
#   bench/install_attacks.sh                       # builds optimised binaries into build/bench
#   PREBUILT=1 BUILD_DIR=build/release bench/install_attacks.sh   # binaries as they are
#   RUNS=20 HOLD_MS=1000 bench/install_attacks.sh  # fewer, shorter reinstalls of case 4
#   CASES="1 2" bench/install_attacks.sh           # some of the cases only
#
# Cases:
#   1  8 Deflate entries of 1 GiB of zeros (~8 MB), at full speed and held back every 2 MiB
#   2  2 XZ entries of 1.5 GiB of zeros (~470 KB) asking for a 1536 MiB dictionary, and the same
#      asking for 64 MiB (the largest a decoder may have), at full speed and held back
#   3  case 1 held back and killed once its unpacking rests; then an uninstall of another version
#      of the same module, or an install of another module: what stays on disk
#   4  a genuine install, then RUNS reinstalls from an archive with every name 8 times over whose
#      central directory is held back HOLD_MS: are the installed files still the genuine ones?
#   5  a genuine reinstall held back and a wrong-digest install of the same module started
#      meanwhile (and the other way round): who waits, who finishes first, what is installed
# "staged" is the largest sum of file sizes under the module's folder (its version folders and
# staging folders, not the downloaded archive), sampled every 10 ms; "RSS" is kavelo-cli's peak.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
case $build in /*) ;; *) build=$root/$build ;; esac
work=${WORK_DIR:-$build/install-attacks}
runs=${RUNS:-100}
hold_ms=${HOLD_MS:-3000}
cases=${CASES:-1 2 3 4 5}
helper=$root/bench/install_attacks.py
if [ -n "${PREBUILT:-}" ]; then
  # release_tools.sh without its build step: the binaries in $build are taken as they are.
  cmake() { :; }
  # shellcheck source=release_tools.sh
  . "$root/bench/release_tools.sh" >/dev/null
  unset -f cmake
  [ -x "$cli" ] && [ -x "$service_bin" ] || { echo "install_attacks: no binaries in $build"; exit 1; }
else
  # shellcheck source=release_tools.sh
  . "$root/bench/release_tools.sh"
fi

mkdir -p "$work/files" "$work/catalog"
echo "== writing the archives (once)" >&2
python3 "$helper" archives "$work/files"
offset_of() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$work/files/offsets.json" "$1"; }
sha_of() { sha256sum "$work/files/$1" | cut -d' ' -f1; }
wrong=$(printf '0%.0s' $(seq 64))

start_service "$work/service.out" --host 127.0.0.1 --test-knobs --update-dir "$work/files" \
  --modules "$work/catalog" --hash-iterations 1000
trap 'kill $service_pid 2>/dev/null; wait $service_pid 2>/dev/null || true' EXIT
token=$(benchmark_token)

data=$work/data
export XDG_DATA_HOME=$data
cli_json() { "$cli" "$1" "$2" | tail -1; }
modules=$(dirname "$(dirname "$(cli_json module_path '{"id":"x","version":"1"}' |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["ok"])')")")

# Writes the arguments of installing `file` as module id@version to $work/args-<id>.json.
install_args() { # id version file query sha
  printf '{"id":"%s","version":"%s","downloadUrl":"%s/downloads/files/%s%s","token":"%s","expectedSha256":"%s"}' \
    "$1" "$2" "$base" "$3" "$4" "$token" "$5" >"$work/args-$1.json"
}
# Installs while watching the module's folder; prints the watcher's JSON line.
watched_install() { # id version file query sha [watch options]
  install_args "$1" "$2" "$3" "$4" "$5"
  local id=$1
  shift 5
  python3 "$helper" watch "$modules/$id" "$work/args-$id.json" "$@" -- "$cli" install_module -
}
left_in() { python3 "$helper" left "$1"; }
row() { python3 "$helper" row "$1" "$2" "$3"; } # label watch-json folder
free_kib() { df -k --output=avail "$data" | tail -1; }

mkdir -p "$modules"
echo "== free space where modules go: $(($(free_kib) / 1024)) MiB"

if [[ " $cases " == *" 1 "* ]]; then
  echo "== case 1: Deflate bomb, 8 x 1 GiB of zeros in $(($(stat -c %s "$work/files/deflate-bomb.zip") / 1024)) KiB"
  for query in "" "?chunk=2097152&slow_ms=2000"; do
    rm -rf "$modules/bomb"
    r=$(watched_install bomb 1.0.0 deflate-bomb.zip "$query" "$wrong")
    row "deflate${query:- full speed}" "$r" "$modules/bomb"
  done
fi

if [[ " $cases " == *" 2 "* ]]; then
  echo "== case 2: XZ bombs, 2 x 1.5 GiB of zeros in $(($(stat -c %s "$work/files/xz-bomb.zip") / 1024)) KiB"
  for file in xz-bomb.zip xz-64m.zip; do
    for query in "" "?chunk=131072&slow_ms=2000"; do
      rm -rf "$modules/bomb"
      r=$(watched_install bomb 1.0.0 "$file" "$query" "$wrong")
      row "${file%.zip}${query:- full speed}" "$r" "$modules/bomb"
    done
  done
  # With the right digests: the refusal itself, and what the 64 MiB archive really holds.
  for file in xz-bomb.zip xz-64m.zip; do
    rm -rf "$modules/bomb"
    r=$(watched_install bomb 1.0.0 "$file" "" "$(sha_of "$file")")
    row "${file%.zip}, right digest" "$r" "$modules/bomb"
  done
  rm -rf "$modules/bomb"
fi

if [[ " $cases " == *" 3 "* ]]; then
  echo "== case 3: case 1 held back every 2 MiB for 10 s, killed once its unpacking rests"
  genuine=$(sha_of genuine.zip)
  for after in "uninstall_module bomb@0.9.0" "install_module other@1.0.0"; do
    rm -rf "$modules/bomb" "$modules/other"
    install_args bomb 0.9.0 genuine.zip "" "$genuine"
    "$cli" install_module - <"$work/args-bomb.json" >/dev/null
    r=$(watched_install bomb 1.0.0 deflate-bomb.zip "?chunk=2097152&slow_ms=10000" "$wrong" \
      --kill-at $((48 << 20)) --kill-after 60)
    row "killed" "$r" "$modules/bomb"
    case $after in
    uninstall*) outcome=$(cli_json uninstall_module '{"id":"bomb","version":"0.9.0"}') ;;
    install*)
      install_args other 1.0.0 genuine.zip "" "$genuine"
      outcome=$("$cli" install_module - <"$work/args-other.json" | tail -1)
      ;;
    esac
    echo "   then $after: $outcome"
    echo "   left under bomb/: $(left_in "$modules/bomb")"
  done
  rm -rf "$modules/bomb" "$modules/other"
fi

if [[ " $cases " == *" 4 "* ]]; then
  directory=$(offset_of duplicates.zip)
  echo "== case 4: $runs reinstalls from repeated names, $directory bytes then the central directory after $hold_ms ms"
  rm -rf "$modules/dup" "$work/reference"
  install_args dup 1.0.0 genuine.zip "" "$(sha_of genuine.zip)"
  "$cli" install_module - <"$work/args-dup.json" >/dev/null
  cp -a "$modules/dup/1.0.0" "$work/reference"
  unchanged=0 mismatches=0 installed=0 other_results=""
  for run in $(seq "$runs"); do
    install_args dup 1.0.0 duplicates.zip "?chunk=$directory&slow_ms=$hold_ms" "$wrong"
    outcome=$("$cli" install_module - <"$work/args-dup.json" | tail -1 || true)
    case $outcome in *'"error":"sha_mismatch:'*) mismatches=$((mismatches + 1)) ;;
    *) other_results+=" run $run: $outcome" ;; esac
    if diff -r "$work/reference" "$modules/dup/1.0.0" >/dev/null &&
      [ "$(ls -A "$modules/dup")" = 1.0.0 ]; then
      unchanged=$((unchanged + 1))
    fi
    [ "$(cli_json is_installed '{"id":"dup","version":"1.0.0"}')" = '{"ok":true}' ] &&
      installed=$((installed + 1))
  done
  echo "   runs $runs: sha_mismatch $mismatches, files unchanged (and nothing beside them) $unchanged, is_installed true $installed${other_results:+; other results:$other_results}"
fi

if [[ " $cases " == *" 5 "* ]]; then
  echo "== case 5: two installs of one module at once"
  # Whether process `pid` holds or waits for a file lock (/proc/locks: "N: FLOCK ADVISORY WRITE
  # PID ..." for a holder, "N: -> FLOCK ADVISORY WRITE PID ..." for a waiter).
  holds_lock() { awk -v pid="$1" '$2 != "->" && $5 == pid {found=1} END {exit !found}' /proc/locks; }
  waits_for_lock() { awk -v pid="$1" '$2 == "->" && $6 == pid {found=1} END {exit !found}' /proc/locks; }
  both() { # first-file first-query first-sha second-file second-sha
    rm -rf "$modules/dup"
    install_args dup 1.0.0 genuine.zip "" "$(sha_of genuine.zip)"
    "$cli" install_module - <"$work/args-dup.json" >/dev/null
    install_args dup 1.0.0 "$1" "$2" "$3"
    cp "$work/args-dup.json" "$work/args-first.json"
    install_args dup 1.0.0 "$4" "" "$5"
    cp "$work/args-dup.json" "$work/args-second.json"
    local start first second first_end="" second_end="" waited=no
    start=$(date +%s.%N)
    "$cli" install_module - <"$work/args-first.json" >"$work/first.out" &
    first=$!
    for _ in $(seq 1000); do holds_lock "$first" && break; sleep 0.01; done
    "$cli" install_module - <"$work/args-second.json" >"$work/second.out" &
    second=$!
    for _ in $(seq 6000); do
      waits_for_lock "$second" && waited=yes
      [ -z "$first_end" ] && grep -q '^{"\(ok\|error\)"' "$work/first.out" && first_end=$(date +%s.%N)
      [ -z "$second_end" ] && grep -q '^{"\(ok\|error\)"' "$work/second.out" && second_end=$(date +%s.%N)
      [ -n "$first_end" ] && [ -n "$second_end" ] && break
      sleep 0.01
    done
    wait "$first" "$second" || true
    awk -v s="$start" -v a="$first_end" -v b="$second_end" -v r1="$(tail -1 "$work/first.out")" \
      -v r2="$(tail -1 "$work/second.out")" -v w="$waited" 'BEGIN {
      printf "   first  %-26s ended at %5.2f s: %s\n", ARGV[1], a - s, r1
      printf "   second %-26s ended at %5.2f s: %s (seen waiting for the lock: %s)\n", ARGV[2], b - s, r2, w
    }' "$1$2" "$4"
    if cmp -s "$work/reference/index.js" "$modules/dup/1.0.0/index.js"; then
      echo "   installed index.js: the genuine one; is_installed $(cli_json is_installed '{"id":"dup","version":"1.0.0"}')"
    else
      echo "   installed index.js: NOT the genuine one"
    fi
  }
  [ -d "$work/reference" ] || {
    install_args dup 1.0.0 genuine.zip "" "$(sha_of genuine.zip)"
    rm -rf "$modules/dup" && "$cli" install_module - <"$work/args-dup.json" >/dev/null
    cp -a "$modules/dup/1.0.0" "$work/reference"
  }
  both genuine.zip "?chunk=4096&slow_ms=1500" "$(sha_of genuine.zip)" duplicates.zip "$wrong"
  both duplicates.zip "?chunk=65536&slow_ms=1500" "$wrong" genuine.zip "$(sha_of genuine.zip)"
fi
