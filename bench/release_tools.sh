# Sourced by the benchmarks that drive kavelo-cli against the reference service: builds both
# optimised, without sanitizers or tests, into $build, and sets $cli and $service_bin.
# Loopback only: no proxy may take part.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

echo "== building release binaries in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVELO_SANITIZE=OFF \
  -DKAVELO_BUILD_TESTS=OFF -DKAVELO_BUILD_SHELL=OFF >/dev/null
cmake --build "$build" -j2 --target kavelo-cli kavelo-refservice >/dev/null
cli=$build/tools/cli/kavelo-cli
service_bin=$build/tools/refservice/kavelo-refservice

# Starts the reference service on a free loopback port with the given options, its output going
# to the file `out`; sets $service_pid and $base (its address) once it listens. The caller stops it.
start_service() { # out options...
  local out=$1
  shift
  : >"$out"
  "$service_bin" --port 0 "$@" >"$out" 2>&1 &
  service_pid=$!
  for _ in $(seq 100); do
    [ -s "$out" ] && break
    sleep 0.1
  done
  base=$(head -1 "$out" | sed 's/^listening on //')
}

# The token of a new benchmark account on the service at $base.
benchmark_token() {
  curl -sS -X POST "$base/api/v1/agent/signup" -H 'Content-Type: application/json' \
    -d '{"email":"bench@example.com","password":"benchmark-password"}' |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])'
}
