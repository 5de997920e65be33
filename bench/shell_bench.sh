#!/usr/bin/env bash
# The launcher against the engine's floor (a bare WebKitGTK window loading the same page from a
# custom scheme): time from process start to the page's load event, idle memory of the process
# tree two seconds later, and a flood of "module-log" events with clicks on the page meanwhile.
#
# Builds an optimised test build in build/shell-bench (the launcher's control channel reports the
# load and drives the flood; it exists only with KAVELO_WEBDRIVER) and runs on a private display
# when none is set. Usage: bench/shell_bench.sh [--runs N] [--events N] [--clicks N]
#   [--worker-mb N [--worker-only]]   a real worker writing N MB of lines through the launcher
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${KAVELO_BENCH_SESSION:-}" ]; then
  cmake -S . -B build/shell-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVELO_SANITIZE=OFF \
    -DKAVELO_WEBDRIVER=ON -DKAVELO_SERVICE_URL=http://localhost:8787 >/dev/null
  cmake --build build/shell-bench -j2 --target kavelo bare_webview
  exec env KAVELO_BENCH_SESSION=1 scripts/test-session "$0" "$@"
fi

python3 bench/shell_bench.py --launcher build/shell-bench/src/app/kavelo \
  --floor build/shell-bench/bench/bare_webview --page ui "$@"
