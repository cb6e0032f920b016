#!/usr/bin/env bash
# Cross-builds the arm64 package in a Debian 12 tree and tries it under qemu-user, one PASS/FAIL
# line each: the package's Architecture and Depends, the agent's --version, --help and a health
# check, the GoogleTest programs that need no namespace, and the gathered report's architecture.
# Run by hand as root; the first run debootstraps the tree (with arm64 added to the tree's dpkg
# only, never the host's) and caches it in build/cross-test/bookworm. It builds the checked-out
# commit (a clone of HEAD), in a directory of the tree that it removes again. Host packages:
# debootstrap.
# Usage: scripts/cross-build-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-tree.sh
. scripts/lib/checks.sh

# The tree's proc lives in a mount namespace of its own and vanishes with it.
if [ "${TVO_CROSS_INNER:-}" != 1 ]; then
  command -v debootstrap >/dev/null || {
    echo "cross-build-test: debootstrap is missing (apt-get install debootstrap)" >&2
    exit 1
  }
  exec env TVO_CROSS_INNER=1 unshare --mount --propagation private bash "$0"
fi

cache=build/cross-test/bookworm
# qemu runs the arm64 programs directly: no binfmt registration, and its -L left unset since the
# tree's arm64 libraries and loader are where a native arm64 system keeps them.
qemu=/usr/bin/qemu-aarch64-static
tree_architectures=arm64 cached_tree bookworm "$cache" \
  crossbuild-essential-arm64 cmake make pkg-config dpkg-dev git ca-certificates qemu-user-static \
  iproute2 util-linux curl logrotate openssl mariadb-server-core mariadb-client \
  libboost-dev:arm64 libssl-dev:arm64 libmariadb-dev:arm64 libgtest-dev:arm64

# debootstrap leaves no /etc/hosts, and mariadb-install-db needs localhost to resolve.
grep -qw localhost "$cache/etc/hosts" 2>/dev/null || printf '127.0.0.1 localhost\n::1 localhost\n' >>"$cache/etc/hosts"

[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "note: uncommitted changes are not part of this build (it builds HEAD)"
work=$(mktemp -d "$cache/tmp/tvo-cross-XXXXXX")
inside=${work#"$cache"}
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-hardlinks . "$work/src"
# The tree its own mount point, so that netns-run inside it can make its mounts private.
mount --bind "$cache" "$cache"
mount -t proc proc "$cache/proc"
check_log=$work/check.log

# run COMMAND...: runs a shell command inside the tree, in the work directory.
run() { in_tree "$cache" sh -c "cd $inside && $*"; }

build_package() {
  run cmake -S src -B build -DCMAKE_BUILD_TYPE=Release -DTVO_TESTS=ON \
    -DCMAKE_TOOLCHAIN_FILE=$inside/src/cmake/toolchain-arm64.cmake &&
    run cmake --build build -j3 &&
    # dpkg-shlibdeps looks up the arm64 libraries only when told the package's architecture.
    run "cd build && DEB_HOST_ARCH=arm64 cpack -G DEB" &&
    run "dpkg-deb -x build/tvo-agent_*_arm64.deb root"
}
check "arm64 package builds (agent, tvo-report, every test program)" build_package
# Without a package the other checks have nothing to look at.
if [ "$failures" -gt 0 ]; then
  umount "$cache/proc" "$cache"
  finish_checks cross-build-test
fi

architecture_is_arm64() {
  local architecture
  architecture=$(run "dpkg-deb -f build/tvo-agent_*.deb Architecture")
  detail="$architecture ($(run "cd build && ls tvo-agent_*.deb"))"
  [ "$architecture" = arm64 ]
}
check "package Architecture" architecture_is_arm64

depends_are_arm64_libraries() {
  detail=$(run "dpkg-deb -f build/tvo-agent_*.deb Depends")
  # The libraries the binaries link, as dpkg-shlibdeps found them among the arm64 packages.
  grep -q 'libc6 (>=' <<<"$detail" && grep -q 'libssl3 (>=' <<<"$detail" &&
    grep -q 'libmariadb3 (>=' <<<"$detail" && grep -q 'libstdc++6 (>=' <<<"$detail"
}
check "package Depends" depends_are_arm64_libraries

binaries_are_aarch64() {
  local program
  for program in tvo-agent tvo-report; do
    run aarch64-linux-gnu-readelf -h root/usr/bin/$program | grep -q 'Machine: *AArch64' || return 1
  done
}
check "packaged programs are AArch64 binaries" binaries_are_aarch64

version_answers() {
  detail=$(run "$qemu root/usr/bin/tvo-agent -l agent.log --version")
  [ "$detail" = "version:  1.0.0" ]
}
check "tvo-agent --version under qemu" version_answers

help_answers() { run "$qemu root/usr/bin/tvo-agent -l agent.log --help 2>&1" | grep -q -- '--version'; }
check "tvo-agent --help under qemu" help_answers

# The agent in a private network namespace, asked once it listens; with a password but no
# database there it then ends on its first minute's check with status 1, as on amd64. It starts
# early in a minute, so that it listens before that check.
health_answers() {
  detail=$(run "sh src/scripts/lib/netns-run sh -c '
    while [ \$(date +%S) -ge 45 ]; do sleep 1; done
    TVO_DB_PASSWORD=unused $qemu root/usr/bin/tvo-agent -l health.log & agent=\$!
    for i in \$(seq 100); do
      answer=\$(curl -s -X POST http://127.0.0.1:8181/) && break
      sleep 0.2
    done
    echo \"\$answer\"
    wait \$agent; echo \"exit status \$?\"'")
  grep -qx '{"success":true}' <<<"$detail" && grep -qx 'exit status 1' <<<"$detail" || {
    echo "$detail"
    run "tail -n 5 health.log"
    return 1
  }
  detail=$(tr '\n' ' ' <<<"$detail")
}
check "health check under qemu, then the agent ends as on amd64" health_answers

# Left out besides the namespace tests: the deploy and module checks (host scripts, not arm64
# programs) and the log's test under an address-space limit, which under qemu-user limits the
# emulator's own mappings rather than the program's.
unit_tests_pass() {
  run "ctest --test-dir build -LE namespace -E '^(deploy|modules)\.|FatalLineWithoutRoomForAWriterThread' -j3 --output-on-failure" >"$work/ctest.log" 2>&1 || {
    tail -n 40 "$work/ctest.log"
    return 1
  }
  detail=$(grep -E 'tests passed' "$work/ctest.log")
}
check "test programs without a namespace under qemu" unit_tests_pass

# The report gathered by the arm64 code from a throwaway server (the tree's own amd64 mariadbd,
# which qemu hands to the kernel), compared with the architecture the test program's compiler
# names: arm64.
report_says_arm64() {
  run "ctest --test-dir build -R '^Gather\.' --output-on-failure" >"$work/gather.log" 2>&1 || {
    tail -n 40 "$work/gather.log"
    tail -n 20 "$work"/build/mariadb-template.*.log 2>/dev/null
    return 1
  }
  detail=$(grep -E 'tests passed' "$work/gather.log")
}
check "the report's architecture (the gather tests under qemu)" report_says_arm64

umount "$cache/proc" "$cache"
finish_checks cross-build-test
