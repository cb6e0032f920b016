#!/usr/bin/env bash
# Runs the agent against Debian's MySQL server (mysqld in a chroot of a minimal sid tree, inside a
# private network namespace) and checks, one PASS/FAIL line each, what a MySQL panel relies on.
# Run by hand as root; it takes about ten minutes once the tree is cached in build/mysql-compat.
# Host packages: debootstrap, and the agent's own build and test packages.
# Usage: scripts/mysql-compat-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-tree.sh

started=${TVO_MYSQL_STARTED:-$(date +%s)}
cache=build/mysql-compat/sid

# Debootstraps the tree once. The sid index may be older than this machine's clock, so apt in
# the tree ignores Valid-Until; services are kept from starting while apt runs.
prepare_cache() {
  [ -e "$cache/.complete" ] && return
  rm -rf "$cache"
  mkdir -p "$cache"
  echo "debootstrap sid from $(debian_mirror) into $cache"
  debootstrap --variant=minbase sid "$cache" "$(debian_mirror)" >"$cache.log" 2>&1 || {
    tail -n 20 "$cache.log"
    exit 1
  }
  echo 'Acquire::Check-Valid-Until "false";' >"$cache/etc/apt/apt.conf.d/99tvo-valid-until"
  printf '#!/bin/sh\nexit 101\n' >"$cache/usr/sbin/policy-rc.d"
  chmod 0755 "$cache/usr/sbin/policy-rc.d"
  cp /etc/resolv.conf "$cache/etc/resolv.conf"
  mount -t proc proc "$cache/proc"
  echo "installing mysql-server into $cache"
  in_tree "$cache" apt-get update -q >>"$cache.log" 2>&1 &&
    in_tree "$cache" apt-get install -y -q --no-install-recommends mysql-server >>"$cache.log" 2>&1 || {
    umount "$cache/proc"
    tail -n 20 "$cache.log"
    exit 1
  }
  umount "$cache/proc"
  in_tree "$cache" apt-get clean
  rm -f "$cache/usr/sbin/policy-rc.d"
  touch "$cache/.complete"
}

# The tree is made with the machine's network; everything after runs in private network, mount
# and PID namespaces, so mysqld's port and mounts vanish with the test.
if [ "${TVO_MYSQL_INNER:-}" != 1 ]; then
  require_command debootstrap debootstrap
  prepare_cache
  exec env TVO_MYSQL_INNER=1 TVO_MYSQL_STARTED="$started" \
    unshare --net --mount --pid --fork --kill-child --mount-proc --propagation private bash "$0"
fi
ip link set lo up
