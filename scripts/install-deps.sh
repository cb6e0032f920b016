#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the agent need.
# Only the server core of MariaDB is installed: the full server package would start a system
# database on the machine's real port 3306.
set -euo pipefail

build=(cmake g++ make pkg-config libboost-dev libssl-dev libmariadb-dev)
run=(mariadb-server-core mariadb-client iproute2 util-linux curl)
test=(googletest libgtest-dev clang libclang-rt-dev openssl dpkg-dev lintian systemd logrotate)

packages=("${build[@]}" "${run[@]}")
[ "${1:-}" = test ] && packages+=("${test[@]}")

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
