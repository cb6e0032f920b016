#!/usr/bin/env bash
# Boots a Debian bookworm tree under a real systemd (systemd-nspawn, no network), installs the
# freshly built package there with apt and checks what production relies on, one PASS/FAIL line
# each: a first install that waits for its password, an upgrade's restart, start, rows, health,
# exposure, rotation, a database outage, kill -9, the daily report through
# the system trust store, fatal lines at priority err, tvo-report --check in the unit's sandbox,
# a prompt stop, and remove and purge under systemd.
# Run by hand as root; it takes about a quarter of an hour, most of it the report's random
# pause (a line each minute while it waits); the first run also debootstraps the bare tree,
# which is then cached in build/boot-test/bookworm. Host packages: the set "boot" of
# scripts/install-deps.sh. Every run works on a copy and leaves nothing running or mounted.
# Usage: scripts/systemd-boot-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-tree.sh
. scripts/lib/checks.sh
. scripts/lib/throwaway-db.sh

# The chroot's mounts live in a mount namespace of their own and vanish with it.
if [ "${TVO_BOOT_INNER:-}" != 1 ]; then
  bash scripts/install-deps.sh --check boot || exit 1
  exec env TVO_BOOT_INNER=1 unshare --mount --propagation private bash "$0"
fi

# The terminal, for progress lines from inside checks whose output is kept for their report.
exec 3>&1
collector=collector.boot.test
cache=build/boot-test/bookworm
# What the container needs besides the package and what apt pulls in for it.
tree_packages=systemd,systemd-sysv,dbus,mariadb-server,ca-certificates,libmariadb3,logrotate,curl,openssl,python3

# wait_for SECONDS COMMAND...: runs COMMAND every quarter second until it succeeds, with a line
# on the terminal for each minute it waits, named by $waiting_for when the caller sets it.
wait_for() {
  local since deadline now told=0
  since=$(date +%s)
  deadline=$((since + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    now=$(date +%s)
    [ "$now" -lt "$deadline" ] || return 1
    if [ $(((now - since) / 60)) -gt "$told" ]; then
      told=$(((now - since) / 60))
      echo "     ... still waiting after $told min: ${waiting_for:-$*}" >&3
    fi
    sleep 0.25
  done
}

# A child that has ended but is not yet reaped still answers kill -0.
exited() { [ "$(ps -o stat= -p "$1")" = "" ] || [ "$(ps -o stat= -p "$1")" = Z ]; }

# with_progress WHAT COMMAND...: runs COMMAND to its end, with wait_for's lines while it lasts.
with_progress() {
  local waiting_for=$1 pid
  shift
  "$@" &
  pid=$!
  wait_for 86400 exited "$pid"
  wait "$pid"
}

with_progress "debootstrap and the tree's packages" cached_tree bookworm "$cache" ${tree_packages//,/ }
deb=$(with_progress "building and checking the package" fresh_package build/boot-package \
  "-DTVO_COLLECTOR_URL=https://$collector/")
echo "package: $deb"

root=$(mktemp -d /var/tmp/tvo-boot-XXXXXX)
work=$(mktemp -d /var/tmp/tvo-boot-work-XXXXXX)
nspawn_pid=
leader=
trap cleanup EXIT

# Powers the container off (or, failing that, ends it) and removes the copy.
cleanup() {
  if [ -n "$nspawn_pid" ]; then
    [ -n "$leader" ] && in_container systemctl poweroff --no-block >/dev/null 2>&1
    wait_for 60 exited "$nspawn_pid" || kill -KILL "$nspawn_pid" 2>/dev/null
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$root" "$work"
}

in_container() {
  nsenter --target "$leader" --all --root --wd env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"
}
sql() { in_container mariadb --batch --skip-column-names tarvisto -e "$1"; }
unit_property() { in_container systemctl show --value -p "$1" tvo-agent; }
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

check_log=$work/check.out

# --- the tree: the package installed with apt, a test CA and certificate, the collector ---

chmod 0755 "$root"
cp -a "$cache/." "$root/"
rm "$root/.complete"
# Only what the package depends on: the package itself is installed under systemd, as an
# administrator installs it (the container has no network, so apt needs nothing more then;
# under /var/tmp, since systemd-nspawn mounts an empty /tmp).
package_in_tree=/var/tmp/$(basename "$deb")
cp "$deb" "$root$package_in_tree"
mount -t proc proc "$root/proc"
in_tree "$root" apt-get update -q >"$work/apt.log" 2>&1
in_tree "$root" apt-get satisfy -y -q --no-install-recommends "$(dpkg-deb -f "$deb" Depends)" >>"$work/apt.log" 2>&1 || {
  cat "$work/apt.log"
  exit 1
}
umount "$root/proc"

# A CA of the test's own, trusted through the system store only, and the collector's certificate.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=tvo boot test CA" \
  -addext keyUsage=critical,keyCertSign,cRLSign -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$collector" \
  -keyout "$work/collector.key" 2>/dev/null |
  openssl x509 -req -CA "$work/ca.crt" -CAkey "$work/ca.key" -days 2 -out "$work/collector.crt" -extfile <(
    printf 'basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$collector"
  ) 2>/dev/null
cp "$work/ca.crt" "$root/usr/local/share/ca-certificates/tvo-boot-test-ca.crt"
install -d -m 0700 "$root/root/collector"
cp scripts/boot-test-collector.py "$work/collector.crt" "$work/collector.key" "$root/root/collector/"
install -d -m 0700 "$root/root/panel"
cp deploy/create-panel-db.sh deploy/panel-user.sql deploy/panel-schema.sql "$root/root/panel/"

# --- boot ---

systemd-nspawn --quiet --boot --directory="$root" --private-network --register=no --keep-unit \
  --console=read-only >"$work/console.log" 2>&1 &
nspawn_pid=$!
find_leader() {
  local child
  for child in $(ps -o pid= --ppid "$nspawn_pid"); do
    if [ "$(awk '/^NSpid:/ { print $NF }' "/proc/$child/status" 2>/dev/null)" = 1 ]; then
      leader=$child
      return 0
    fi
  done
  return 1
}
booted() {
  wait_for 30 find_leader || {
    cat "$work/console.log"
    return 1
  }
  wait_for 60 in_container test -S /run/systemd/private || return 1
  local state
  state=$(timeout 120 nsenter --target "$leader" --all --root --wd systemctl is-system-running --wait) || true
  detail="$state in $(seconds_since "$boot_start") s"
  case $state in
    running) ;;
    degraded) detail="$detail (failed: $(in_container systemctl --failed --no-legend --plain | awk '{ print $1 }' | xargs))" ;;
    *) return 1 ;;
  esac
}
boot_start=$(now)
find_leader || true
check "the container boots under systemd" booted
[ -n "$leader" ] || exit 1
container_pid_ns=$(readlink "/proc/$leader/ns/pid")

wait_for 60 in_container systemctl is-active mariadb || {
  in_container systemctl status mariadb --no-pager
  exit 1
}
password=$(db_password)
in_container env TVO_DB_PASSWORD="$password" sh /root/panel/create-panel-db.sh
sql "INSERT INTO domain (domain_name, php_version, application) VALUES ('boot.example', '8.2', 'wordpress');
     INSERT INTO user (user_name, first_name, last_name, email) VALUES ('ann', 'Ann', 'Lee', 'ann@boot.example');
     INSERT INTO config (name, value) VALUES ('server_uid', 'boot-1'), ('cloud', 'nspawn'), ('version', '2.4.1'), ('edition', 'pro');"
# Its rehash warns about the bundle file; the collector check below shows whether the CA took.
in_container update-ca-certificates >/dev/null 2>&1
in_container sh -c "echo '127.0.0.1 $collector' >>/etc/hosts"
in_container systemd-run --quiet --unit=tvo-boot-collector python3 /root/collector/boot-test-collector.py \
  /root/collector/collector.crt /root/collector/collector.key /root/collector/reports
collector_answers() { in_container curl -sf "https://$collector/"; }
check "the collector answers through the system trust store" wait_for 10 collector_answers

# --- a first install: no password yet, then the password as the README gives it ---

# apt install starts the unit at once; without a password it must wait, not loop, and
# systemctl status must say why in one line.
# systemctl status exits 3 for an inactive unit: its text is read whole, then searched.
waiting_line() {
  local status
  status=$(in_container systemctl status --no-pager --lines=10 tvo-agent) || true
  grep -E -m 1 -o 'tvo-agent\[[0-9]+\]: waiting for the database password: .*' <<<"$status"
}
first_install_waits() {
  in_container env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$package_in_tree" || return 1
  echo "installed: $(in_container dpkg-query -W -f '${Package} ${Version}' tvo-agent)"
  # Longer than RestartSec: a unit that loops has restarted by now.
  sleep 15
  in_container systemctl status --no-pager --lines=10 tvo-agent || true
  detail="$(unit_property ActiveState), $(unit_property NRestarts) restarts, $(in_container systemctl is-enabled tvo-agent): \"$(waiting_line)\""
  [ "$(unit_property ActiveState)" = inactive ] && [ "$(unit_property NRestarts)" = 0 ] &&
    [ "$(in_container systemctl is-enabled tvo-agent)" = enabled ] && waiting_line >/dev/null &&
    ! grep -q '^\[FATAL\]' <<<"$(in_container journalctl -u tvo-agent -o cat)"
}
check "apt install without a password: the unit waits and says why" first_install_waits

rows_in_all_tables() {
  [ "$(sql 'SELECT (SELECT COUNT(*) FROM server_cpu) > 0 AND (SELECT COUNT(*) FROM server_memory) > 0
        AND (SELECT COUNT(*) FROM server_load_average) >= 3 AND (SELECT COUNT(*) FROM server_disk_usage) >= 2')" = 1 ]
}
# The README's commands, word for word: the password file, then the one command that starts it.
password_then_rows() {
  in_container sh -c '(umask 027; cat > /etc/tvo-agent/db-password) && chgrp tvo-agent /etc/tvo-agent/db-password' <<<"$password"
  in_container systemctl enable --now tvo-agent
  local started
  started=$(now)
  local waiting_for="the first rows after the password"
  wait_for 75 rows_in_all_tables || return 1
  detail="$(unit_property ActiveState), rows in all four tables $(seconds_since "$started") s after the start"
}
check "then the password file and systemctl enable --now: rows" password_then_rows

# An upgrade (here the same version again) of the running, configured agent restarts it.
upgrade_restarts() {
  local pid
  pid=$(unit_property MainPID)
  in_container env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "$package_in_tree" || return 1
  wait_for 10 running_other_than "$pid" || return 1
  detail="pid $pid, then $(unit_property MainPID)"
}
running_other_than() { [ "$(unit_property ActiveState)" = active ] && [ "$(unit_property MainPID)" != "$1" ]; }
check "reinstalling the package restarts the running agent" upgrade_restarts

# The checks below start from no password and empty tables.
in_container systemctl stop tvo-agent || true
rm -f "$root/etc/tvo-agent/db-password" "$root$package_in_tree"
sql 'DELETE FROM server_cpu; DELETE FROM server_memory; DELETE FROM server_load_average; DELETE FROM server_disk_usage;'

# --- the password through a drop-in, then the file as the README writes it ---

# The unit must not be skipped when only the variable is given.
password_from_drop_in() {
  printf 'TVO_DB_PASSWORD=%s\n' "$password" >"$root/etc/tvo-agent/environment"
  chmod 0600 "$root/etc/tvo-agent/environment"
  mkdir -p "$root/etc/systemd/system/tvo-agent.service.d"
  printf '[Service]\nEnvironmentFile=/etc/tvo-agent/environment\n' >"$root/etc/systemd/system/tvo-agent.service.d/password.conf"
  in_container systemctl daemon-reload
  in_container systemctl restart tvo-agent
  local pid
  pid=$(unit_property MainPID)
  sleep 5
  [ "$(unit_property ActiveState)" = active ] && [ "$(unit_property MainPID)" = "$pid" ] && [ "$pid" != 0 ]
  local outcome=$?
  rm -r "$root/etc/systemd/system/tvo-agent.service.d" "$root/etc/tvo-agent/environment"
  in_container systemctl daemon-reload
  return $outcome
}
check "TVO_DB_PASSWORD from a drop-in, no password file: the unit runs" password_from_drop_in

# Where an administrator looks first: the fatal line of a wrong password at priority err.
fatal_at_err_since() { in_container journalctl -p err -u tvo-agent --since "@$1" -o cat | grep -m 1 '^\[FATAL\]'; }
wrong_password_at_err() {
  local since
  since=$(date +%s)
  in_container sh -c '(umask 027; echo wrong0password >/etc/tvo-agent/db-password) && chgrp tvo-agent /etc/tvo-agent/db-password'
  in_container systemctl restart tvo-agent
  local waiting_for="the wrong password's fatal line (at the next minute)"
  wait_for 75 fatal_at_err_since "$since" || {
    echo "journalctl -p err -u tvo-agent shows no fatal line; the unit's lines with their priority:"
    in_container journalctl -u tvo-agent --since "@$since" -o json --output-fields=PRIORITY,MESSAGE --no-pager
    return 1
  }
  detail=$(fatal_at_err_since "$since")
}
check "a wrong password's fatal line is under journalctl -p err -u tvo-agent" wrong_password_at_err
in_container sh -c '(umask 027; cat > /etc/tvo-agent/db-password) && chgrp tvo-agent /etc/tvo-agent/db-password' <<<"$password"

# A zone of the test's own in which 08:08:00 comes 70 s from now: the agent reads it at start.
report_due=$(($(date +%s) + 70))
day=86400
offset=$(((8 * 3600 + 8 * 60 - report_due % day + day) % day))
[ "$offset" -le $((day / 2)) ] || offset=$((offset - day))
sign=
[ "$offset" -ge 0 ] || sign=-
magnitude=${offset#-}
printf 'Zone\tTvo/Boot\t%s%d:%02d:%02d\t-\tTVO\n' "$sign" $((magnitude / 3600)) $((magnitude / 60 % 60)) $((magnitude % 60)) >"$work/zone"
zic -d "$root/usr/share/zoneinfo" "$work/zone"
ln -sf /usr/share/zoneinfo/Tvo/Boot "$root/etc/localtime"
echo Tvo/Boot >"$root/etc/timezone"

# --- the agent under its unit ---

stays_active() {
  in_container systemctl restart tvo-agent
  agent_pid=$(unit_property MainPID)
  sleep 5
  detail="pid $agent_pid, local time $(in_container date '+%H:%M:%S %Z')"
  [ "$(unit_property ActiveState)" = active ] && [ "$(unit_property MainPID)" = "$agent_pid" ] && [ "$agent_pid" != 0 ]
}
check "the unit starts and stays active" stays_active

descriptor_limit_raised() {
  local soft hard
  read -r soft hard < <(in_container awk '/^Max open files/ { print $4, $5 }' "/proc/$agent_pid/limits")
  detail="soft $soft, hard $hard"
  [ "$soft" = "$hard" ]
}
check "the agent raises its open-file limit under the system call filter" descriptor_limit_raised

rows_at_next_minute() {
  wait_for 75 rows_in_all_tables || return 1
  detail=$(sql "SELECT CONCAT((SELECT COUNT(*) FROM server_cpu), ' cpu, ', (SELECT COUNT(*) FROM server_memory),
    ' memory, ', (SELECT COUNT(*) FROM server_load_average), ' load, ', (SELECT COUNT(*) FROM server_disk_usage),
    ' disk rows at ', (SELECT MAX(created_at) FROM server_cpu), ' UTC')")
}
check "rows in all four tables at the next minute" rows_at_next_minute

health() {
  local body
  body=$(in_container curl -s -X POST "http://$1:8181/")
  echo "$body"
  [ "$body" = '{"success":true}' ]
}
check "the health check answers on IPv4" health 127.0.0.1
check "the health check answers on IPv6" health '[::1]'

exposure() {
  local report score
  report=$(in_container systemd-analyze security --no-pager tvo-agent.service 2>&1)
  score=$(sed -n 's/.*Overall exposure level for tvo-agent.service: \([0-9.]*\).*/\1/p' <<<"$report")
  detail=$score
  [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || {
    echo "$report"
    return 1
  }
}
check "systemd-analyze security at most 2.0" exposure

log=$root/var/log/tvo-agent/agent.log
rotation() {
  [ -s "$log" ] || {
    echo "the log is empty: nothing to rotate"
    return 1
  }
  local before
  before=$(cat "$log")
  in_container logrotate -f /etc/logrotate.d/tvo-agent
  detail="agent.log.1 holds $(wc -l <"$log.1") line(s), agent.log emptied in place"
  [ "$(cat "$log.1")" = "$before" ] && [ ! -s "$log" ] && [ "$(unit_property MainPID)" = "$agent_pid" ]
}
check "logrotate -f while the agent runs" rotation

# --- the daily report: 08:08 plus a pause of 3 to 599 s ---

report_arrived() { [ -s "$root/root/collector/reports/1.json" ]; }
daily_report() {
  local waiting_for="the daily report (08:08 here, then a pause of 3 to 599 s)"
  wait_for $((report_due - $(date +%s) + 620)) report_arrived || return 1
  local payload
  payload=$(cat "$root/root/collector/reports/1.json")
  detail="$(($(stat -c %Y "$root/root/collector/reports/1.json") - report_due)) s after 08:08, ${#payload} bytes"
  grep -F '"domainName":"boot.example"' <<<"$payload" && grep -F '"architecture":"amd64"' <<<"$payload" &&
    [ "$(unit_property MainPID)" = "$agent_pid" ]
}
echo "     (waiting for the daily report: 08:08 is $(date -d "@$report_due" +%T) here, then a pause of 3 to 599 s)"
check "the daily report reaches the collector" daily_report

# --- faults ---

fatal_line_since() { in_container journalctl -u tvo-agent --since "@$1" -o cat | grep -m 1 '^\[FATAL\]'; }
cpu_rows_after() { [ "$(sql "SELECT MAX(id) > $1 FROM server_cpu")" = 1 ]; }
outage() {
  local since last_row fatal back
  since=$(date +%s)
  last_row=$(sql 'SELECT MAX(id) FROM server_cpu')
  # Debian's package also listens through mariadb.socket, which would start the server again
  # at the agent's next connection.
  in_container systemctl stop mariadb.socket mariadb.service
  wait_for 75 fatal_line_since "$since" || {
    echo "no fatal line in the journal"
    in_container systemctl start mariadb.socket mariadb.service
    return 1
  }
  fatal=$(fatal_line_since "$since")
  # The database stays away for a minute, whatever the agent does meanwhile.
  while [ "$(date +%s)" -lt $((since + 60)) ]; do sleep 1; done
  in_container systemctl start mariadb.socket mariadb.service
  back=$(now)
  wait_for 90 cpu_rows_after "$last_row" || {
    echo "no new rows after the database came back; fatal line: $fatal"
    return 1
  }
  detail="\"$fatal\"; rows again $(seconds_since "$back") s after the database came back"
}
check "a database outage ends the agent with a fatal line; it recovers by itself" outage

line_at_offset_zero() {
  local first
  first=$(head -c 8 "$log")
  detail="agent.log begins \"$first\", $(stat -c %s "$log") bytes, no NUL bytes"
  [ "$first" = "[FATAL]:" ] && [ "$(tr -d '\000' <"$log" | wc -c)" = "$(stat -c %s "$log")" ]
}
check "after rotation the next line lands at offset 0" line_at_offset_zero

restart_after_kill() {
  local pid killed
  pid=$(unit_property MainPID)
  killed=$(now)
  in_container kill -9 "$pid"
  wait_for 15 running_other_than "$pid" || return 1
  detail="running again after $(seconds_since "$killed") s"
}
check "kill -9 is followed by a restart within 15 s" restart_after_kill

# tvo-report --check with the unit's own sandbox and account, as systemd-run properties. It
# must name the collector it reached and send it nothing.
report_check_in_sandbox() {
  local properties=() line output
  while IFS= read -r line; do
    properties+=(-p "$line")
  done < <(sed -n '/^\[Service\]/,/^\[/p' "$root/usr/lib/systemd/system/tvo-agent.service" |
    grep -E '^[A-Za-z]+=' | grep -Ev '^(Type|ExecStart|Restart|RestartSec)=')
  output=$(in_container systemd-run --quiet --wait --pipe "${properties[@]}" /usr/bin/tvo-report --check </dev/null 2>&1)
  local status=$?
  echo "$output"
  [ "$status" = 0 ] && grep -qF "$collector" <<<"$output" && [ ! -e "$root/root/collector/reports/2.json" ]
}
check "tvo-report --check passes inside the unit's sandbox" report_check_in_sandbox

prompt_stop() {
  local stopping took
  stopping=$(now)
  in_container systemctl stop tvo-agent
  took=$(seconds_since "$stopping")
  detail="stopped in $took s"
  [ "$(unit_property ActiveState)" != active ] && awk -v t="$took" 'BEGIN { exit !(t <= 1.0) }'
}
check "systemctl stop ends it within a second" prompt_stop

# --- remove and purge under systemd ---

unit_file=$root/etc/systemd/system/tvo-agent.service
removed_not_masked() {
  in_container env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q tvo-agent || return 1
  local state
  state=$(unit_property LoadState)
  detail="LoadState $state"
  [ "$state" = not-found ] && [ ! -L "$unit_file" ] && [ ! -e "$unit_file" ] || {
    ls -l "$unit_file"
    return 1
  }
}
check "apt remove leaves the unit unmasked" removed_not_masked

# What purge leaves: the account tvo-agent and its group (named in the package's postrm), the
# journal's lines and logrotate's state line. Nothing else may be named after the package or
# belong to its account.
purged() {
  local uid gid left state
  uid=$(in_container id -u tvo-agent) && gid=$(in_container id -g tvo-agent) || return 1
  in_container env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tvo-agent || return 1
  left=$(find "$root" -xdev \( -name '*tvo-agent*' -o -uid "$uid" -o -gid "$gid" \) -print)
  state=$(in_container dpkg-query -W -f '${db:Status-Status}' tvo-agent 2>/dev/null) || true
  detail="kept: $(in_container getent passwd tvo-agent | cut -d: -f1,3,4), group $(in_container getent group tvo-agent | cut -d: -f1,3)"
  [ -z "$left" ] && { [ -z "$state" ] || [ "$state" = not-installed ]; } &&
    in_container getent passwd tvo-agent >/dev/null && in_container getent group tvo-agent >/dev/null || {
    echo "package state '$state'; left after purge:"
    echo "$left"
    return 1
  }
}
check "apt purge leaves nothing of the package but its account" purged

# --- power off and leave nothing behind ---

powered_off() {
  in_container systemctl poweroff --no-block
  wait_for 60 exited "$nspawn_pid" || return 1
  wait "$nspawn_pid" || true
  nspawn_pid=
  local left=0 pid
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/ns/pid" 2>/dev/null)" = "$container_pid_ns" ] && left=$((left + 1))
  done
  detail="$left process(es) of the container left"
  [ "$left" = 0 ]
}
check "the container powers off and leaves no process" powered_off

finish_checks "systemd boot test"
