# What the by-hand tests that work in a debootstrapped Debian tree share; sourced, not run.

# The Debian mirror this machine's apt uses, so that debootstrap takes the same route.
debian_mirror() {
  local mirror
  mirror=$(sed -n 's/^URIs: *\(.*\/debian\)\/* *$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
  echo "${mirror:-http://deb.debian.org/debian}"
}

# Builds and checks the package in build tree $1 (further arguments go to cmake) and prints
# the path of the .deb.
fresh_package() {
  local tree=$1 output
  output=$(bash scripts/check-package.sh "$@" 2>&1) || {
    echo "$output" >&2
    return 1
  }
  realpath "$(ls "$tree"/tvo-agent_*.deb)"
}

# Runs a command inside a tree with chroot: in_tree ROOT COMMAND... (chroot ROOT "${tree_env[@]}"
# COMMAND... where a function cannot be run).
tree_env=(env DEBIAN_FRONTEND=noninteractive LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin)
in_tree() { chroot "$1" "${tree_env[@]}" "${@:2}"; }

# cached_tree SUITE DIR PACKAGE...: debootstraps DIR once and installs the packages into it, with
# services kept from starting inside the chroot (a database's postinst would leave a server
# running) and proc mounted only while apt runs. sid's index may be older than this machine's
# clock, so apt in a sid tree ignores Valid-Until. With tree_architectures set (arm64, ...) the
# tree's dpkg also takes those architectures' packages (PACKAGE:arm64); the host's never does.
cached_tree() {
  local suite=$1 cache=$2
  shift 2
  [ -e "$cache/.complete" ] && return
  rm -rf "$cache"
  mkdir -p "$cache"
  echo "debootstrap $suite from $(debian_mirror) into $cache"
  debootstrap --variant=minbase "$suite" "$cache" "$(debian_mirror)" >"$cache.log" 2>&1 || {
    tail -n 20 "$cache.log"
    exit 1
  }
  [ "$suite" != sid ] || echo 'Acquire::Check-Valid-Until "false";' >"$cache/etc/apt/apt.conf.d/99tvo-valid-until"
  printf '#!/bin/sh\nexit 101\n' >"$cache/usr/sbin/policy-rc.d"
  chmod 0755 "$cache/usr/sbin/policy-rc.d"
  cp /etc/resolv.conf "$cache/etc/resolv.conf"
  mount -t proc proc "$cache/proc"
  local architecture
  for architecture in ${tree_architectures:-}; do
    in_tree "$cache" dpkg --add-architecture "$architecture"
  done
  echo "installing $* into $cache"
  in_tree "$cache" apt-get update -q >>"$cache.log" 2>&1 &&
    in_tree "$cache" apt-get install -y -q --no-install-recommends "$@" >>"$cache.log" 2>&1 || {
    umount "$cache/proc"
    tail -n 20 "$cache.log"
    exit 1
  }
  umount "$cache/proc"
  in_tree "$cache" apt-get clean
  rm -f "$cache/usr/sbin/policy-rc.d" "$cache.log"
  touch "$cache/.complete"
}
