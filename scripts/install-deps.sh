#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the agent need.
# Only the server core of MariaDB is installed: the full server package would start a system
# database on the machine's real port 3306.
set -euo pipefail

build=(cmake g++ make pkg-config libboost-dev libssl-dev libmariadb-dev)
run=(mariadb-server-core mariadb-client iproute2 util-linux curl)
test=(googletest libgtest-dev clang libclang-rt-dev openssl dpkg-dev lintian systemd logrotate
      haproxy nginx-light)
# The health-check bench measures with wrk beside the same nginx.
bench=(wrk)

packages=("${build[@]}" "${run[@]}")
case "${1:-}" in
  test) packages+=("${test[@]}") ;;
  bench) packages+=("${test[@]}" "${bench[@]}") ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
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
