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
