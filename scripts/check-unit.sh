#!/usr/bin/env bash
# Checks the systemd unit offline, since systemd need not be PID 1 here: installs the build into
# a temporary root, verifies the unit there and fails when its exposure score is above 2.0.
# Usage: scripts/check-unit.sh [build-dir]   (default: build; configured when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
max_exposure=2.0

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only what the install needs: the programs that exist on this tree and the compressed pages.
targets=(tvo_docs)
known=$(cmake --build "$build" --target help)
for program in tvo-agent tvo-report; do
  grep -qx "\.\.\. $program" <<<"$known" && targets+=("$program")
done
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null

root=$(mktemp -d /tmp/tvo-unit-XXXXXX)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

# A tree without the agent yet still gets its unit checked, and the shell of the unit's password
# condition is the system's: executable stand-ins in the root.
for command in /usr/bin/tvo-agent /bin/sh; do
  if [ ! -x "$root$command" ]; then
    mkdir -p "$root$(dirname "$command")"
    printf '#!/bin/sh\nexit 0\n' >"$root$command"
    chmod 0755 "$root$command"
  fi
done
# The targets the unit is ordered against (sysinit.target, network-online.target, ...) come
# from the host's systemd (in /lib too on a host without merged /usr); the unit under test is
# never overwritten.
for units in /usr/lib/systemd/system /lib/systemd/system; do
  cp -rn "$units/." "$root/usr/lib/systemd/system/"
done

# verify exits 0 on unknown keys and bad values, so any message at all counts as a failure.
# MANPATH makes its Documentation= check find the page installed in the root.
verify=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" tvo-agent.service 2>&1) || {
  echo "$verify"
  echo "FAIL: systemd-analyze verify"
  exit 1
}
if [ -n "$verify" ]; then
  echo "$verify"
  echo "FAIL: systemd-analyze verify reported problems"
  exit 1
fi
echo "systemd-analyze verify: clean"

report=$(systemd-analyze security --offline=true --root="$root" tvo-agent.service 2>&1) || true
echo "$report" | grep -F '✗' || true
score=$(echo "$report" | sed -n 's/.*Overall exposure level for tvo-agent.service: \([0-9.]*\).*/\1/p')
if [ -z "$score" ]; then
  echo "$report"
  echo "FAIL: no exposure score"
  exit 1
fi
echo "exposure score: $score (limit $max_exposure)"
if awk -v s="$score" -v m="$max_exposure" 'BEGIN { exit !(s > m) }'; then
  echo "FAIL: exposure score above $max_exposure"
  exit 1
fi
echo "unit OK"
