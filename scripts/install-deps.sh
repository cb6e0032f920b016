#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the agent need.
# Only the server core of MariaDB is installed: the full server package would start a system
# database on the machine's real port 3306.
# Usage: scripts/install-deps.sh [--check] [run|test|bench|boot|mysql-compat|rpm|debian13]
# With --check nothing is installed: every missing package is named in one message, status 1.
set -euo pipefail

check_only=
if [ "${1:-}" = --check ]; then
  check_only=1
  shift
fi

build=(cmake g++ make pkg-config libboost-dev libssl-dev libmariadb-dev)
run=(mariadb-server-core mariadb-client iproute2 util-linux curl)
# scripts/check-rpm.sh: rpmbuild (in Debian's rpm), rpmlint, and debootstrap for its scratch tree.
rpm_check=(rpm rpmlint debootstrap)
# The test command also checks the house style with the repository's .clang-format. The log's
# frozen-disk tests make an ext4 file system (mkfs.ext4), which Debian 13 no longer installs in
# every system. It checks the RPM too, and the version order test makes a throwaway git
# repository (a copied tree, as in the Debian 13 test, has no git of its own).
test=(googletest libgtest-dev clang libclang-rt-dev clang-format openssl dpkg-dev lintian systemd
      logrotate haproxy nginx-light e2fsprogs git "${rpm_check[@]}")
# The benches: the Google Benchmark programs; the health-check bench's wrk (beside the test set's
# nginx); bench/footprint's two peers, collectd and node_exporter.
bench=(libbenchmark-dev wrk collectd-core prometheus-node-exporter)
# The systemd boot test builds and checks the package, debootstraps a Debian tree and boots it
# with systemd-nspawn; its test CA comes from openssl and its time zone from zic (libc-bin).
boot=(debootstrap systemd-container openssl dpkg-dev lintian libc-bin)
# scripts/mysql-compat-test.sh builds its Debian tree with debootstrap.
mysql_compat=(debootstrap)
# scripts/debian13-test.sh debootstraps its Debian 13 tree; the test packages go inside the tree.
debian13=(debootstrap)
# The login tests' ed25519 accounts need the server plugin auth_ed25519, which ships in the full
# server package only; it is taken from that package into a directory of its own.
test_plugins=/usr/local/lib/tvo-agent-tests

case "${1:-}" in
  '' | run) packages=("${build[@]}" "${run[@]}") ;;
  test) packages=("${build[@]}" "${run[@]}" "${test[@]}") ;;
  bench) packages=("${build[@]}" "${run[@]}" "${test[@]}" "${bench[@]}") ;;
  boot) packages=("${build[@]}" "${boot[@]}") ;;
  mysql-compat) packages=("${build[@]}" "${run[@]}" "${mysql_compat[@]}") ;;
  rpm) packages=("${build[@]}" "${rpm_check[@]}") ;;
  debian13) packages=("${debian13[@]}") ;;
  *)
    echo "install-deps: unknown set '$1' (run, test, bench, boot, mysql-compat, rpm or debian13)" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ -n "$check_only" ]; then
  [ ${#missing[@]} -eq 0 ] && exit 0
  echo "missing host packages: ${missing[*]} (as root: bash scripts/install-deps.sh ${1:-})" >&2
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # haproxy, nginx and the footprint's peers are only ever run by the tests and benches, from
  # temporary configurations: a policy-rc.d that refuses every start keeps their packages from
  # starting system services.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Unpacks only auth_ed25519.so from the mariadb-server package of the installed server's version;
# an upgraded server gets the plugin of its new version.
install_test_plugins() {
  local version scratch
  version=$(dpkg-query -W -f='${Version}' mariadb-server-core)
  [ "$(cat "$test_plugins/version" 2>/dev/null)" = "$version" ] && return
  scratch=$(mktemp -d)
  chown _apt "$scratch" 2>/dev/null || true  # apt downloads as its own unprivileged user
  (cd "$scratch" && apt-get download -q "mariadb-server=$version")
  dpkg-deb -x "$scratch"/mariadb-server_*.deb "$scratch/tree"
  mkdir -p "$test_plugins"
  install -m 0644 "$scratch/tree/usr/lib/mysql/plugin/auth_ed25519.so" "$test_plugins/"
  echo "$version" >"$test_plugins/version"
  rm -rf "$scratch"
}
case "${1:-}" in
  test | bench) install_test_plugins ;;
esac
