#!/usr/bin/env bash
# Builds the RPM and checks it as far as rpm and rpmlint can tell on Debian, one PASS/FAIL line
# each: rpmlint, the package's fields, its files with their modes and flags, its requirements,
# and an install, upgrade and erase with rpm --root into a Debian tree (--nodeps: Debian has
# none of RHEL's packages) that show the account, /etc/tvo-agent and the kept configuration.
# Run by hand as root; the bare tree is debootstrapped once and cached in build/rpm-test/bookworm.
# Host packages: the set "rpm" of scripts/install-deps.sh.
# Usage: scripts/check-rpm.sh [build-dir]   (default: build/rpm-package)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-tree.sh
. scripts/lib/checks.sh

# The tree's proc mount lives in a mount namespace of its own and vanishes with it.
if [ "${TVO_RPM_INNER:-}" != 1 ]; then
  bash scripts/install-deps.sh --check rpm || exit 1
  exec env TVO_RPM_INNER=1 unshare --mount --propagation private bash "$0" "$@"
fi

tree=${1:-build/rpm-package}
cache=build/rpm-test/bookworm
work=$(mktemp -d /var/tmp/tvo-rpm-XXXXXX)
trap 'rm -rf "$work"' EXIT
check_log=$work/check.out

cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DTVO_TESTS=OFF >/dev/null
cmake --build "$tree" -j2 >/dev/null
rm -f "$tree"/tvo-agent-*.rpm
# The same build as release 2 stands for the next version in the upgrade below.
(cd "$tree" && cpack -G RPM && cpack -G RPM -D CPACK_RPM_PACKAGE_RELEASE=2) >"$tree/cpack-rpm.log" 2>&1 || {
  cat "$tree/cpack-rpm.log"
  exit 1
}
rpm=$(ls "$tree"/tvo-agent-*-1.*.rpm)
upgrade=$(ls "$tree"/tvo-agent-*-2.*.rpm)
echo "package: $rpm"
query() { rpm -qp --qf "$1" "$rpm"; }

# Signing and the packager are the publisher's to add; every other error fails.
lint() {
  local output errors
  output=$(rpmlint -c deploy/rpm/rpmlint.toml "$rpm" 2>&1) || true
  echo "$output"
  errors=$(grep ': E: ' <<<"$output" | grep -Ev ': E: (no-signature|no-packager-tag)$' || true)
  detail="errors: $(grep ': E: ' <<<"$output" | awk '{ print $3 }' | xargs); $(grep -c ': W: ' <<<"$output" || true) warnings"
  [ -z "$errors" ]
}
check "rpmlint: no error but signing and packager" lint

# The version is the Debian package's, from the same build; the collector is named as in the deb.
fields() {
  local deb_version collector
  deb_version=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_VERSION "\(.*\)")$/\1/p' "$tree/CPackConfig.cmake")
  collector=$(sed -n 's/^TVO_COLLECTOR_URL:[A-Z]*=//p' "$tree/CMakeCache.txt")
  query 'Version %{VERSION}, Release %{RELEASE}, License %{LICENSE}, URL %{URL}, Prefixes %{PREFIXES}\n'
  detail=$(query '%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}, License %{LICENSE}, URL %{URL}')
  [ -n "$deb_version" ] && [ "$(query '%{VERSION}')" = "$deb_version" ] && [ "$(query '%{RELEASE}')" = 1 ] &&
    [ "$(query '%{PREFIXES}')" = "(none)" ] && [ "$(query '%{LICENSE}')" != unknown ] &&
    [ "$(query '%{URL}')" != "(none)" ] && query '%{DESCRIPTION}' | grep -Fqx "Collector: $collector" &&
    query '%{DESCRIPTION}' | grep -Fq 'MySQL 8.0'
}
check "the deb's version and description, a licence and URL, not relocatable" fields

# Every file with mode, owner, group and rpm's flags (c config, n noreplace, l licence, d
# documentation); rpmbuild's own /usr/lib/.build-id links aside.
files() {
  local expected actual
  expected=$(
    cat <<'LIST'
-rw-r--r-- root:root (cn) /etc/logrotate.d/tvo-agent
drwxr-x--- root:tvo-agent () /etc/tvo-agent
-rwxr-xr-x root:root () /usr/bin/tvo-agent
-rwxr-xr-x root:root () /usr/bin/tvo-report
-rw-r--r-- root:root () /usr/lib/systemd/system/tvo-agent.service
-rw-r--r-- root:root () /usr/lib/sysusers.d/tvo-agent.conf
drwxr-xr-x root:root () /usr/share/licenses/tvo-agent
-rw-r--r-- root:root (l) /usr/share/licenses/tvo-agent/copyright
-rw-r--r-- root:root (d) /usr/share/man/man8/tvo-agent.8.gz
-rw-r--r-- root:root (d) /usr/share/man/man8/tvo-report.8.gz
LIST
  )
  actual=$(query '[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} (%{FILEFLAGS:fflags}) %{FILENAMES}\n]' |
    grep -v ' /usr/lib/\.build-id' | sort)
  detail="$(wc -l <<<"$actual") files as intended, no directory of the system owned"
  diff <(sort <<<"$expected") <(echo "$actual")
}
check "the files, their modes and flags (< intended, > packaged)" files

requirements() {
  local needs
  needs=$(query '[%{REQUIREFLAGS:deptype} %{REQUIRENAME}\n]')
  detail="newest libstdc++ symbol version $(grep -o 'GLIBCXX_[0-9.]*' <<<"$needs" | sort -V | tail -n 1)"
  local need
  for need in 'manual logrotate' 'manual shadow-utils' 'manual systemd' 'pre shadow-utils' 'post systemd' \
    'preun systemd' 'postun systemd'; do
    grep -qx "$need" <<<"$needs" || {
      echo "missing requirement: $need"
      return 1
    }
  done
}
check "Requires logrotate, shadow-utils and systemd, for the scriptlets too" requirements

# --- install, upgrade and erase in a scratch Debian tree ---

# The scriptlets need a shell, shadow's useradd and systemctl, which works offline in a tree.
cached_tree bookworm "$cache" systemd
root=$work/root
mkdir "$root"
cp -a "$cache/." "$root/"
rm "$root/.complete"
in_root() { in_tree "$root" "$@"; }
rpm_root() { rpm --root "$root" --dbpath /var/lib/rpm "$@"; }
rpm_root --initdb
wants=$root/etc/systemd/system/multi-user.target.wants/tvo-agent.service

installed() {
  rpm_root -i --nodeps "$rpm" || return 1
  local account uid shell directory
  account=$(in_root getent passwd tvo-agent) || return 1
  uid=$(cut -d: -f3 <<<"$account")
  shell=$(cut -d: -f7 <<<"$account")
  directory=$(in_root stat -c '%a %U:%G' /etc/tvo-agent)
  rpm_root -V --nodeps tvo-agent || return 1
  detail="account $account; /etc/tvo-agent $directory; unit enabled by Debian's preset: $([ -L "$wants" ] && echo yes || echo no)"
  [ "$uid" -lt 1000 ] && [ "$shell" = /usr/sbin/nologin ] && [ "$directory" = "750 root:tvo-agent" ] &&
    [ -f "$root/usr/lib/systemd/system/tvo-agent.service" ] && [ -L "$wants" ]
}
check "rpm -i: the system account, /etc/tvo-agent 0750 root:tvo-agent, the preset applied" installed

# What an administrator sets: the password, a change to the rotation, and the unit disabled.
printf 'secret\n' >"$root/etc/tvo-agent/db-password"
chmod 0640 "$root/etc/tvo-agent/db-password"
in_root chgrp tvo-agent /etc/tvo-agent/db-password
sed -i 's/rotate 4/rotate 8/' "$root/etc/logrotate.d/tvo-agent"
in_root systemctl disable --quiet tvo-agent.service
account_before=$(in_root getent passwd tvo-agent)

upgraded() {
  rpm_root -U --nodeps "$upgrade" || return 1
  detail="$(rpm_root -q tvo-agent); account, password, rotation change and the disabled unit kept"
  [ "$(rpm_root -q --qf '%{RELEASE}' tvo-agent)" = 2 ] && [ "$(in_root getent passwd tvo-agent)" = "$account_before" ] &&
    [ "$(cat "$root/etc/tvo-agent/db-password")" = secret ] && grep -q 'rotate 8' "$root/etc/logrotate.d/tvo-agent" &&
    [ "$(in_root stat -c '%a %U:%G' /etc/tvo-agent)" = "750 root:tvo-agent" ] && [ ! -e "$wants" ] && [ ! -L "$wants" ]
}
check "rpm -U: the administrator's settings kept, no preset again" upgraded

erased() {
  in_root systemctl enable --quiet tvo-agent.service
  rpm_root -e tvo-agent || return 1
  local left
  left=$(ls "$root/etc/tvo-agent")
  detail="kept: /etc/tvo-agent/$left, $(cd "$root" && ls etc/logrotate.d/tvo-agent*), account $(in_root id -un tvo-agent)"
  ! rpm_root -q tvo-agent >/dev/null && [ ! -e "$root/usr/bin/tvo-agent" ] &&
    [ ! -e "$root/usr/lib/systemd/system/tvo-agent.service" ] && [ ! -L "$wants" ] && [ "$left" = db-password ] &&
    grep -q 'rotate 8' "$root/etc/logrotate.d/tvo-agent.rpmsave" && in_root getent passwd tvo-agent >/dev/null
}
check "rpm -e: unit disabled, files gone, the password, the changed rotation and the account kept" erased

finish_checks "rpm check"
