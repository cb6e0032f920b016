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
# scripts/mysql-compat-test.sh builds its Debian tree with debootstrap.
mysql_compat=(debootstrap)
# The login tests' ed25519 accounts need the server plugin auth_ed25519, which ships in the full
# server package only; it is taken from that package into a directory of its own.
test_plugins=/usr/local/lib/tvo-agent-tests

packages=("${build[@]}" "${run[@]}")
case "${1:-}" in
  test) packages+=("${test[@]}") ;;
  bench) packages+=("${test[@]}" "${bench[@]}") ;;
  mysql-compat) packages+=("${test[@]}" "${mysql_compat[@]}") ;;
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
  test | bench | mysql-compat) install_test_plugins ;;
esac
