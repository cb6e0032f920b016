#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the agent need.
# Only the server core of MariaDB is installed: the full server package would start a system
# database on the machine's real port 3306.
# Usage: scripts/install-deps.sh [--check] [test|bench|boot]
# With --check nothing is installed: every missing package is named in one message, status 1.
set -euo pipefail

check_only=
if [ "${1:-}" = --check ]; then
  check_only=1
  shift
fi

build=(cmake g++ make pkg-config libboost-dev libssl-dev libmariadb-dev)
run=(mariadb-server-core mariadb-client iproute2 util-linux curl)
test=(googletest libgtest-dev clang libclang-rt-dev openssl dpkg-dev lintian systemd logrotate
      haproxy nginx-light)
# The health-check bench measures with wrk beside the same nginx.
bench=(wrk)
# The systemd boot test builds and checks the package, debootstraps a Debian tree and boots it
# with systemd-nspawn; its test CA comes from openssl and its time zone from zic (libc-bin).
boot=(debootstrap systemd-container openssl dpkg-dev lintian libc-bin)

case "${1:-}" in
  '') packages=("${build[@]}" "${run[@]}") ;;
  test) packages=("${build[@]}" "${run[@]}" "${test[@]}") ;;
  bench) packages=("${build[@]}" "${run[@]}" "${test[@]}" "${bench[@]}") ;;
  boot) packages=("${build[@]}" "${boot[@]}") ;;
  *)
    echo "install-deps: unknown set '$1' (test, bench or boot)" >&2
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
  # haproxy and nginx are only ever run by the tests, from temporary configurations: a
  # policy-rc.d that refuses every start keeps their packages from starting system services.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
