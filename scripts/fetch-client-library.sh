#!/usr/bin/env bash
# Fetches Debian 13's database client library (libmariadb3: libmariadb.so.3 and its plugins) into
# a cache under build/, for the tests that run against it beside Debian 12's. It needs only
# GLIBC_2.34 and OPENSSL_3.0.0, so it loads on Debian 12 with LD_LIBRARY_PATH and
# MARIADB_PLUGIN_DIR. A private apt configuration and index: the host's apt is left as it is.
# Usage: scripts/fetch-client-library.sh [CACHE]   (default build/client-library/trixie)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian-tree.sh

cache=${1:-build/client-library/trixie}
[ -e "$cache/.complete" ] && exit 0
rm -rf "$cache"
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$cache/debs"
cache=$(realpath "$cache")
apt_dir=$cache/apt
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(debian_mirror) trixie main" >"$apt_dir/sources.list"
apt_options=(-q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir" -o "Dir::Cache::archives=$apt_dir/archives"
  -o Dir::State::Status=/dev/null -o APT::Sandbox::User=root)
echo "fetching Debian 13's libmariadb3 from $(debian_mirror) into $cache"
apt-get "${apt_options[@]}" update >"$cache/apt.log" 2>&1 || {
  tail -n 20 "$cache/apt.log"
  exit 1
}
(cd "$cache/debs" && apt-get "${apt_options[@]}" download libmariadb3) >>"$cache/apt.log" 2>&1 || {
  tail -n 20 "$cache/apt.log"
  exit 1
}
for deb in "$cache"/debs/*.deb; do dpkg-deb -x "$deb" "$cache/tree"; done
library=$(find "$cache/tree" -name 'libmariadb.so.3' | head -n 1)
plugins=$(find "$cache/tree" -type d -name plugin -path '*libmariadb3*' | head -n 1)
if [ -z "$library" ] || [ -z "$plugins" ]; then
  echo "libmariadb3 from trixie holds no libmariadb.so.3 or plugin directory" >&2
  exit 1
fi
mkdir -p "$cache/lib"
cp -a "$(dirname "$library")"/libmariadb.so.3* "$cache/lib/"
cp -a "$plugins" "$cache/plugin"
rm -rf "$cache/tree" "$apt_dir/archives" "$apt_dir/lists"
touch "$cache/.complete"
