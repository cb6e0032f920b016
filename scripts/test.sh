#!/usr/bin/env bash
# The whole test suite: the house style of every C++ file, the release build, the
# address+undefined and the thread sanitizer builds, each running every test, the Debian
# package's and the RPM's checks, then a bounded run of every fuzz target.
# Run as root: the integration tests start their own servers inside private namespaces and leave
# nothing running.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
# The database tests run against Debian 13's client library too (tests/CMakeLists.txt).
bash scripts/fetch-client-library.sh

fuzz_seconds=${TVO_FUZZ_SECONDS:-45}
jobs=$(nproc)
# Clock-bound tests mostly sleep, so far more of them run at once than there are cores: six a
# core (12 on two cores).
test_jobs=$((jobs * 6))

echo "=== house style (.clang-format)"
find src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run -Werror

test_tree() {
  local tree=$1
  shift
  echo "=== build/$tree"
  cmake -S . -B "build/$tree" -DTVO_TESTS=ON "$@" >/dev/null
  cmake --build "build/$tree" -j"$jobs"
  ctest --test-dir "build/$tree" -j "$test_jobs" --output-on-failure --timeout 900
}

test_tree release -DCMAKE_BUILD_TYPE=Release
echo "=== Debian package"
bash scripts/check-package.sh
echo "=== RPM package"
# The same build as the Debian package's, packed as an RPM.
bash scripts/check-rpm.sh build/package
test_tree asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVO_SANITIZE=address,undefined
test_tree tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVO_SANITIZE=thread

echo "=== fuzz targets, ${fuzz_seconds}s each"
CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVO_FUZZ=ON >/dev/null
cmake --build build/fuzz -j"$jobs"
for target in build/fuzz/fuzz/*_fuzz; do
  log="build/fuzz/$(basename "$target").log"
  if ! "$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=1024 >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz target failed: $target"
    exit 1
  fi
  echo "$(basename "$target"): $(grep -E '^Done' "$log")"
done
