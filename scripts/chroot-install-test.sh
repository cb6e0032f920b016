#!/usr/bin/env bash
# Installs the package into a fresh Debian bookworm chroot with apt (which pulls its
# dependencies) and checks what an administrator relies on: the system user, the modes, an
# enabled unit, a password file that survives a reinstall, and a clean purge. Run by hand as
# root; it takes a few minutes (debootstrap from the Debian mirror this machine uses).
# Usage: scripts/chroot-install-test.sh [package.deb]   (default: builds it with check-package.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/debian-tree.sh
. scripts/lib/checks.sh

bash scripts/install-deps.sh --check boot || exit 1
deb=${1:-}
if [ -z "$deb" ]; then
  deb=$(fresh_package build/package)
fi
deb=$(realpath "$deb")
mirror=$(debian_mirror)

# The chroot's mounts live in a mount namespace of their own and vanish with it.
if [ "${TVO_CHROOT_INNER:-}" != 1 ]; then
  exec env TVO_CHROOT_INNER=1 unshare --mount --propagation private bash "$0" "$deb"
fi

root=$(mktemp -d /var/tmp/tvo-chroot-XXXXXX)
# The chroot's / must be searchable by its other users (logrotate's su, the agent's account).
chmod 0755 "$root"
trap 'umount -R "$root/proc" 2>/dev/null || true; rm -rf "$root"' EXIT

echo "debootstrap bookworm from $mirror into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
  tail -n 20 "$root.debootstrap.log"
  exit 1
}
rm -f "$root.debootstrap.log"
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
package=/tmp/$(basename "$deb")

in_root() { in_tree "$root" "$@"; }
check_log=$root/tmp/check.out
# Names as the chroot knows them: its account numbers differ from the host's.
mode_of() { in_root stat -c '%a %U:%G' "$1"; }

in_root apt-get update -q >/dev/null
echo "apt install $package"
# Recommends would bring a mail server along with cron; logrotate is asked for by name instead.
in_root apt-get install -y -q --no-install-recommends "$package" logrotate >"$root/tmp/install.log" 2>&1 || {
  cat "$root/tmp/install.log"
  exit 1
}
grep -i 'tvo-agent:' "$root/tmp/install.log" || true

passwd_entry=$(in_root getent passwd tvo-agent || true)
echo "user: $passwd_entry"
uid=$(cut -d: -f3 <<<"$passwd_entry")
check "tvo-agent is a system user" test -n "$uid" -a "${uid:-1000}" -lt 1000
check "its home is /nonexistent and not created" test "$(cut -d: -f6 <<<"$passwd_entry")" = /nonexistent -a ! -e "$root/nonexistent"
check "its login shell is nologin" test "$(cut -d: -f7 <<<"$passwd_entry")" = /usr/sbin/nologin
check "group tvo-agent exists" in_root getent group tvo-agent
check "/etc/tvo-agent is 750 root:tvo-agent" test "$(mode_of /etc/tvo-agent)" = "750 root:tvo-agent"
check "no password file was created" test ! -e "$root/etc/tvo-agent/db-password"
check "/usr/bin/tvo-agent is 755 root:root" test "$(mode_of /usr/bin/tvo-agent)" = "755 root:root"
check "the agent's libraries resolve (--version)" \
  test "$(in_root /usr/bin/tvo-agent -l /tmp/version.log --version)" = "version:  1.0.0"
if [ -e "$root/usr/bin/tvo-report" ]; then
  check "tvo-report's libraries resolve" sh -c "! chroot '$root' ldd /usr/bin/tvo-report | grep -q 'not found'"
fi
check "the unit is enabled" test -L "$root/etc/systemd/system/multi-user.target.wants/tvo-agent.service"
check "man page installed" test -f "$root/usr/share/man/man8/tvo-agent.8.gz"

# The administrator's password and log directory, as systemd's LogsDirectory= would make it.
printf 'Secret1234567\n' >"$root/etc/tvo-agent/db-password"
in_root chown root:tvo-agent /etc/tvo-agent/db-password
chmod 0640 "$root/etc/tvo-agent/db-password"
in_root install -d -m 0750 -o tvo-agent -g tvo-agent /var/log/tvo-agent
echo line >"$root/var/log/tvo-agent/agent.log"
in_root chown tvo-agent:tvo-agent /var/log/tvo-agent/agent.log
chmod 0640 "$root/var/log/tvo-agent/agent.log"
check "logrotate rotates the log as the agent's user" \
  in_root logrotate -f -s /tmp/logrotate.state /etc/logrotate.d/tvo-agent
check "the copy holds the old lines" test "$(cat "$root/var/log/tvo-agent/agent.log.1")" = line
check "the log is truncated in place" test ! -s "$root/var/log/tvo-agent/agent.log"
check "the copy is 640 tvo-agent:tvo-agent" test "$(mode_of /var/log/tvo-agent/agent.log.1)" = "640 tvo-agent:tvo-agent"

in_root apt-get install -y -q --no-install-recommends --reinstall "$package" >/dev/null 2>&1
check "reinstall keeps the password's content" test "$(cat "$root/etc/tvo-agent/db-password")" = Secret1234567
check "reinstall keeps the password's mode" test "$(mode_of /etc/tvo-agent/db-password)" = "640 root:tvo-agent"
check "reinstall keeps /etc/tvo-agent 750 root:tvo-agent" test "$(mode_of /etc/tvo-agent)" = "750 root:tvo-agent"

in_root apt-get remove -y -q tvo-agent >/dev/null 2>&1
check "remove keeps the password" test -f "$root/etc/tvo-agent/db-password"
check "remove keeps the logrotate conffile" test -f "$root/etc/logrotate.d/tvo-agent"
check "remove takes the program" test ! -e "$root/usr/bin/tvo-agent"

in_root apt-get purge -y -q tvo-agent >/dev/null 2>&1
check "purge removes /etc/tvo-agent" test ! -e "$root/etc/tvo-agent"
check "purge removes /var/log/tvo-agent" test ! -e "$root/var/log/tvo-agent"
check "purge removes the logrotate conffile" test ! -e "$root/etc/logrotate.d/tvo-agent"
check "purge removes the unit's enablement" test ! -e "$root/etc/systemd/system/multi-user.target.wants/tvo-agent.service"
check "dpkg forgets the package" sh -c "! chroot '$root' dpkg -s tvo-agent >/dev/null 2>&1"
# The package keeps its account on purge: files it owned may outlive the package.
check "the system user stays after purge" in_root getent passwd tvo-agent

finish_checks "chroot install test"
