#!/usr/bin/env bash
# Self-update memory benchmark (not a test): peak RSS of kavelo-cli self-update while it fetches,
# verifies and hands over a large package from the reference service on loopback. The package is
# streamed to a private temporary file, so the figure should stay flat as the package grows.
#
#   bench/update_bench.sh                 # 50 MB and 500 MB packages
#   SIZES_MB="50 200 500" bench/update_bench.sh
#
# Prints, per package size, the wall time (including the 5 s countdown) and the peak RSS
# (GNU time %M), then the goal line: under 64 MB and flat from the smallest to the largest size.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
work=${WORK_DIR:-$build/update-bench}
sizes=${SIZES_MB:-50 500}
[ -x /usr/bin/time ] || { echo "update_bench: /usr/bin/time missing (run scripts/setup)"; exit 1; }
command -v minisign >/dev/null || { echo "update_bench: minisign missing (run scripts/setup)"; exit 1; }
# shellcheck source=release_tools.sh
. "$root/bench/release_tools.sh"

mkdir -p "$work/files"
if [ ! -f "$work/key.sec" ]; then
  minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
fi
pubkey=$(base64 -w0 "$work/key.pub")

service_pid=""
stop_service() { [ -n "$service_pid" ] && { kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true; }; service_pid=""; }
trap stop_service EXIT

declare -A peaks
for size in $sizes; do
  package=$work/files/kavelo-$size
  if [ ! -f "$package" ]; then
    echo "== generating a $size MB package" >&2
    # A real executable followed by filler: the hand-over only looks at the first bytes.
    { cat /bin/true; head -c "$((size * 1024 * 1024))" /dev/urandom; } >"$package.part"
    mv "$package.part" "$package"
    rm -f "$package.minisig"
  fi
  # Signed the way a release is, naming its version: the launcher refuses a signature without one.
  grep -qs 'version:99.0.0' "$package.minisig" ||
    "$root/scripts/sign-release" "$work/key.sec" "$package" 99.0.0 >/dev/null

  printf '{"version":"99.0.0","url":"%s","signature":"%s"}\n' "URL" "$(base64 -w0 "$package.minisig")" \
    >"$work/latest.json.template"
  # The manifest names the service's own port, known only once it listens; the service reads the
  # manifest file at every request.
  start_service "$work/service.out" --update-dir "$work/files" --update-manifest "$work/latest.json"
  sed "s#URL#$base/downloads/files/kavelo-$size#" "$work/latest.json.template" >"$work/latest.json"

  printf 'old launcher\n' >"$work/target"
  /usr/bin/time -f "%e %M" -o "$work/time.txt" env TMPDIR="$work" "$cli" self-update \
    --endpoint "$base/downloads/latest.json" --pubkey "$pubkey" --current 0.0.1 \
    --target "$work/target" >"$work/cli.out" 2>&1 || {
    echo "update_bench: self-update failed" >&2
    tail -5 "$work/cli.out" >&2
    exit 1
  }
  cmp -s <(head -c "$(stat -c %s /bin/true)" "$work/target") /bin/true || {
    echo "update_bench: the target was not replaced" >&2
    exit 1
  }
  read -r seconds peak_kib <"$work/time.txt"
  peaks[$size]=$peak_kib
  printf '%6s MB package: %6.1f s, peak RSS %6.1f MB\n' "$size" "$seconds" "$(awk -v k="$peak_kib" 'BEGIN{print k/1024}')"
  stop_service
  rm -f "$work/target"
done

first=$(echo "$sizes" | awk '{print $1}')
last=$(echo "$sizes" | awk '{print $NF}')
printf 'goal: peak RSS under 64 MB (largest: %.1f MB), flat from %s MB to %s MB (growth %.1f MB)\n' \
  "$(awk -v k="${peaks[$last]}" 'BEGIN{print k/1024}')" "$first" "$last" \
  "$(awk -v a="${peaks[$first]}" -v b="${peaks[$last]}" 'BEGIN{print (b-a)/1024}')"
