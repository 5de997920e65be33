#!/usr/bin/env bash
# Unpacking speed: the launcher's unpacking of a ~200 MB module archive against `unzip -o` and
# `7zz x`, in an optimised build of its own. Extra arguments go to the benchmark program
# (--size-mb N, --rounds N, --work DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
# A folder of its own: the other benchmarks configure build/bench without the test targets.
build=${KAVELO_BENCH_BUILD:-build/bench-extract}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVELO_BUILD_SHELL=OFF >/dev/null
fi
cmake --build "$build" -j2 --target extract_bench >/dev/null
exec "$build/bench/extract_bench" run "$@"
