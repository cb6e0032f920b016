#!/usr/bin/env bash
# Builds the Debian package from a release tree exactly as the README does (the hardening comes
# from the project's CMake), checks that it holds exactly the intended files with the intended
# modes and control files, and runs lintian: any error or hardening tag fails, other warnings
# are printed.
# Usage: scripts/check-package.sh [build-dir [cmake-option...]]   (default: build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/package}
shift || true

cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DTVO_TESTS=OFF "$@" >/dev/null
cmake --build "$tree" -j2 >/dev/null
rm -f "$tree"/tvo-agent_*.deb
(cd "$tree" && cpack -G DEB >cpack.log 2>&1) || {
  cat "$tree/cpack.log"
  exit 1
}
deb=$(ls "$tree"/tvo-agent_*.deb)
echo "package: $deb"

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# mode, owner and path of every member, in the order of the archive's sorted listing
expected=$(
  cat <<'LIST'
drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/logrotate.d/
-rw-r--r-- root/root ./etc/logrotate.d/tvo-agent
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/tvo-agent
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/systemd/
drwxr-xr-x root/root ./usr/lib/systemd/system/
-rw-r--r-- root/root ./usr/lib/systemd/system/tvo-agent.service
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/tvo-agent/
-rw-r--r-- root/root ./usr/share/doc/tvo-agent/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/tvo-agent/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man8/
-rw-r--r-- root/root ./usr/share/man/man8/tvo-agent.8.gz
LIST
  # tvo-report ships once the tree builds it.
  known=$(cmake --build "$tree" --target help)
  if grep -qx '\.\.\. tvo-report' <<<"$known"; then
    echo "-rwxr-xr-x root/root ./usr/bin/tvo-report"
    echo "-rw-r--r-- root/root ./usr/share/man/man8/tvo-report.8.gz"
  fi
)
actual=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')
if ! diff <(sort <<<"$expected") <(sort <<<"$actual"); then
  fail "package contents differ from the intended list (< intended, > packaged)"
else
  echo "contents: $(wc -l <<<"$actual") members as intended"
fi

control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | awk '{ print $1, $6 }' | grep -v ' \./$' | sort)
expected_control=$(
  cat <<'LIST'
-rw-r--r-- ./conffiles
-rw-r--r-- ./control
-rw-r--r-- ./md5sums
-rwxr-xr-x ./postinst
-rwxr-xr-x ./postrm
-rwxr-xr-x ./prerm
LIST
)
diff <(echo "$expected_control") <(echo "$control") || fail "control members differ"
[ "$(dpkg-deb --info "$deb" conffiles)" = "/etc/logrotate.d/tvo-agent" ] || fail "conffiles"
# A native build: the package is for the machine that built it.
for field in Package:tvo-agent Section:admin "Architecture:$(dpkg --print-architecture)"; do
  value=$(dpkg-deb -f "$deb" "${field%%:*}")
  [ "$value" = "${field#*:}" ] || fail "${field%%:*} is '$value'"
done
version=$(dpkg-deb -f "$deb" Version)
echo "Version: $version"
# Upstream part: X at the release tag vX, X+git<UTC commit time>.<hash> after it,
# <project version>~git<time>.<hash> before the first tag, ~~nogit outside a checkout; the Debian
# revision is always 1. tests/deploy/package_version_test.sh shows their order.
grep -Eqx '[0-9][0-9.]*((\+|~)git[0-9]{14}\.[0-9a-f]+|~~nogit)?-1' <<<"$version" || fail "Version '$version'"
collector=$(sed -n 's/^TVO_COLLECTOR_URL:[A-Z]*=//p' "$tree/CMakeCache.txt")
dpkg-deb -f "$deb" Description | grep -Fqx " Collector: $collector" ||
  fail "the description does not name the collector $collector"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -q 'libc6' <<<"$depends" || fail "Depends lacks the computed shared-library dependencies"

# Lintian's own exit status also counts warnings with some profiles; decide on the tags. Its
# hardening tags (no fortify, no bind-now, ...) are only informational, so those are asked for
# and shown as well. Lintian leaves files in its TMPDIR (mldbm-elf-*): it gets one of its own.
lintian_tmp=$(mktemp -d)
trap 'rm -rf "$lintian_tmp"' EXIT
lintian_out=$(TMPDIR=$lintian_tmp lintian --display-info "$deb" 2>&1 | grep -v 'running with root privileges' |
  grep -E '^(E|W):| hardening-' || true)
[ -n "$lintian_out" ] && echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then
  fail "lintian reports errors"
elif grep -q ' hardening-' <<<"$lintian_out"; then
  fail "lintian finds a binary without the hardening the build gives"
else
  echo "lintian: no errors ($(grep -c '^W:' <<<"$lintian_out" || true) warnings)"
fi

[ "$failed" = 0 ] && echo "package OK"
exit "$failed"
