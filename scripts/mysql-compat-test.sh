#!/usr/bin/env bash
# Runs the agent against Debian's MySQL server (mysqld in a chroot of a minimal sid tree, inside a
# private network namespace) and checks, one PASS/FAIL line each, what a MySQL panel relies on.
# Run by hand as root; it takes about twelve minutes once the tree is cached in build/mysql-compat
# (the first run adds the debootstrap of sid and MySQL's download). Host packages: bash
# scripts/install-deps.sh mysql-compat. Nothing is left running or mounted: mysqld, the agent and
# every mount live in private PID, mount and network namespaces that end with the script.
# Usage: scripts/mysql-compat-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-tree.sh
. scripts/lib/checks.sh
. scripts/lib/throwaway-db.sh

cache=build/mysql-compat/sid
binaries=build/mysql-compat/build

# The tree is made with the machine's network; everything after runs in private network, mount
# and PID namespaces, so mysqld's port and mounts vanish with the test.
if [ "${TVO_MYSQL_INNER:-}" != 1 ]; then
  bash scripts/install-deps.sh --check mysql-compat || exit 1
  cached_tree sid "$cache" mysql-server
  echo "building tvo-agent and tvo-report in $binaries"
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$binaries" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >"$binaries.log" 2>&1 &&
    cmake --build "$binaries" -j2 --target tvo-agent tvo-report >>"$binaries.log" 2>&1 || {
    tail -n 20 "$binaries.log"
    exit 1
  }
  exec env TVO_MYSQL_INNER=1 scripts/lib/netns-run bash "$0"
fi

work=$(mktemp -d /tmp/tvo-mysql-XXXXXX)
chmod 0755 "$work"
check_log=$work/check.log
trap 'rm -rf "$work"' EXIT
# As the namespace's first process this shell would ignore Ctrl-C and TERM without a handler.
trap 'exit 130' INT TERM
# The tree stays as cached: the server's data, sockets and the deploy files live in $work, bound
# into the tree for this namespace only.
mkdir -p "$work/data" "$work/run" "$work/panel" "$work/mariadb"
mount --bind /dev "$cache/dev"
mount -t proc proc "$cache/proc"
mount --bind "$work" "$cache/mnt"
cp deploy/create-panel-db.sh deploy/panel-user.sql deploy/panel-schema.sql "$work/panel/"
in_tree "$cache" chown mysql:mysql /mnt/data /mnt/run

agent="$binaries/tvo-agent"
report="$binaries/tvo-report"
TVO_DB_PASSWORD=$(db_password)
export TVO_DB_PASSWORD
mysql_pid=

# mysql_client ARGS...: the tree's own client as root over the server's socket.
mysql_client() { in_tree "$cache" mysql --socket=/mnt/run/mysqld.sock -u root --default-character-set=utf8mb4 "$@"; }
# sql STATEMENTS: their rows, tab-separated, without column names.
sql() { mysql_client -N -B tarvisto -e "$1"; }

# start_mysql [OPTION...]: mysqld on 127.0.0.1:3306 with the given options, ready for logins.
# MySQL is started here rather than by start_throwaway_db: it is another server, initialised by
# mysqld itself, run in the chroot as the tree's user mysql, and its paths are the tree's.
start_mysql() {
  in_tree "$cache" mysqld --user=mysql --datadir=/mnt/data --socket=/mnt/run/mysqld.sock \
    --pid-file=/mnt/run/mysqld.pid --bind-address=127.0.0.1 --port=3306 --mysqlx=OFF \
    --log-error=/mnt/run/mysqld.err "$@" >/dev/null 2>&1 &
  mysql_pid=$!
  wait_for_db "$mysql_pid" "$work/run/mysqld.err" mysql_client -e 'SELECT 1'
}

# Ends mysqld by the PID it wrote, and waits for it; the background job only wraps the chroot.
stop_mysql() {
  [ -n "$mysql_pid" ] || return 0
  stop_db "$(cat "$work/run/mysqld.pid")"
  wait "$mysql_pid" 2>/dev/null || true
  mysql_pid=
}

# run_agent MINUTES LOG: the agent for that many samples at second 0, then stopped; fails if
# it ended by itself (every database error is fatal) or wrote a line (only fatal lines are written).
run_agent() {
  # Started well inside a minute, so that the run holds exactly the minutes asked for.
  while second=$(($(date +%s) % 60)); [ "$second" -lt 3 ] || [ "$second" -gt 50 ]; do sleep 1; done
  "$agent" --logfile "$2" >"$2.out" 2>&1 &
  local pid=$!
  # Until 5 s past the minute that brings the last sample.
  sleep $((60 - $(date +%s) % 60 + 60 * ($1 - 1) + 5))
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" || true
    cat "$2.out"
    return 1
  fi
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  if [ -s "$2.out" ]; then
    cat "$2.out"
    return 1
  fi
}

# expect_rows COUNT_PER_CHECK: each check wrote that many rows, one per minute at second 0, with
# the texts the agent forms (whole percents, two decimals for load, periods 1 5 15).
expect_rows() {
  local n=$1 bad
  for table in server_cpu server_memory server_disk_usage; do
    [ "$(sql "SELECT COUNT(DISTINCT created_at) FROM $table")" = "$n" ] || { echo "$table: not $n minutes"; sql "SELECT * FROM $table"; return 1; }
  done
  [ "$(sql "SELECT COUNT(*) FROM server_cpu")" = "$n" ] || { echo "server_cpu: not $n rows"; return 1; }
  [ "$(sql "SELECT COUNT(*) FROM server_memory")" = "$n" ] || { echo "server_memory: not $n rows"; return 1; }
  [ "$(sql "SELECT COUNT(*) FROM server_load_average")" = "$((3 * n))" ] || { echo "load: not $((3 * n)) rows"; return 1; }
  [ "$(sql "SELECT GROUP_CONCAT(DISTINCT period ORDER BY period) FROM server_load_average")" = "1,5,15" ] || return 1
  bad=$(sql "SELECT created_at FROM server_cpu WHERE SECOND(created_at) <> 0
    UNION ALL SELECT value FROM server_load_average WHERE value NOT REGEXP '^[0-9]+[.][0-9]{2}$'
    UNION ALL SELECT value FROM server_cpu WHERE value > 100
    UNION ALL SELECT value FROM server_memory WHERE value > 100")
  [ -z "$bad" ] || { echo "unexpected texts: $bad"; return 1; }
  detail="$n rows per check, $(sql "SELECT CONCAT(value, ' at ', created_at) FROM server_load_average ORDER BY id DESC LIMIT 1") (load)"
}

echo "initialising MySQL $(in_tree "$cache" mysqld --version | sed 's/.* Ver //; s/ for .*//')"
in_tree "$cache" mysqld --initialize-insecure --user=mysql --datadir=/mnt/data >"$work/initialize.log" 2>&1 || {
  cat "$work/initialize.log"
  exit 1
}
start_mysql

deploy_files() {
  in_tree "$cache" env TVO_DB_PASSWORD="$TVO_DB_PASSWORD" sh /mnt/panel/create-panel-db.sh \
    --socket=/mnt/run/mysqld.sock -u root --show-warnings >"$work/deploy.log" 2>&1 || {
    cat "$work/deploy.log"
    return 1
  }
  cat "$work/deploy.log"
  ! grep -qi 'warning\|error' "$work/deploy.log" || return 1
  [ "$(sql 'SHOW TABLES' | wc -l)" = 7 ] || return 1
  sql "SHOW GRANTS FOR 'tarvisto'@'127.0.0.1'" | grep -q 'GRANT SELECT, INSERT ON `tarvisto`.\*' || return 1
  detail="7 tables, tarvisto@127.0.0.1 ($(sql "SELECT plugin FROM mysql.user WHERE user = 'tarvisto'")) with SELECT, INSERT"
}
check "deploy files create the panel's tables and login with the mysql client" deploy_files

# After a restart the server's password cache is empty: the first login takes the full path.
# Without TLS the client library fetches the server's RSA key by itself.
first_login_after_restart() {
  stop_mysql
  start_mysql --tls-version= || return 1
  "$report" >"$work/report-plain.json" || return 1
  stop_mysql
  start_mysql || return 1
  "$report" >"$work/report-tls.json" || return 1
  cmp "$work/report-plain.json" "$work/report-tls.json"
  detail="without TLS, then with TLS"
}
check "first login after a server restart" first_login_after_restart

# The same panel data in both servers; the report must not tell them apart.
cat >"$work/panel-data.sql" <<'SQL'
INSERT INTO domain (created_at, domain_name, php_version, application) VALUES
  ('2024-03-07 09:05:00', 'a.example', '8.2', 'wordpress'),
  ('2024-03-08 10:00:00', 'xn--bcher-kva.example', '', 'Bücher \\ "quoted"');
INSERT INTO user (created_at, user_name, first_name, last_name, email) VALUES
  ('2024-01-02 03:04:05', 'jose', 'José', 'Émoji 😀', 'jose@example.com');
INSERT INTO config (name, value) VALUES ('cloud', 'hetzner'), ('server_uid', 'uid-42'), ('version', '3.1.0'),
  ('edition', 'pro');
SQL
mysql_client tarvisto <"$work/panel-data.sql"

rows_per_minute() {
  run_agent 3 "$work/agent-3min.log" || return 1
  expect_rows 3
}
check "one row per check per minute for three minutes" rows_per_minute

same_report_as_mariadb() {
  "$report" >"$work/report-mysql.json" || return 1
  stop_mysql
  local status=0
  { start_throwaway_db "$work/mariadb" && throwaway_panel; } >/dev/null || status=1
  throwaway_db_client --default-character-set=utf8mb4 tarvisto <"$work/panel-data.sql" || status=1
  "$report" >"$work/report-mariadb.json" || status=1
  stop_db "$throwaway_db_pid"
  start_mysql || return 1
  [ "$status" = 0 ] || return 1
  cmp "$work/report-mysql.json" "$work/report-mariadb.json"
  detail="$(wc -c <"$work/report-mysql.json") bytes, identical"
}
check "tvo-report prints the same text as for MariaDB" same_report_as_mariadb

sha256_logins() {
  if [ "$(sql "SELECT COUNT(*) FROM information_schema.PLUGINS WHERE PLUGIN_NAME = 'sha256_password' AND PLUGIN_STATUS = 'ACTIVE'")" != 1 ]; then
    detail="not offered by this server, skipped"
    return 0
  fi
  sql "ALTER USER 'tarvisto'@'127.0.0.1' IDENTIFIED WITH sha256_password BY '$TVO_DB_PASSWORD';
       DELETE FROM server_cpu; DELETE FROM server_memory; DELETE FROM server_load_average; DELETE FROM server_disk_usage" ||
    return 1
  stop_mysql
  start_mysql || return 1
  run_agent 5 "$work/agent-sha256.log" || return 1
  expect_rows 5 || return 1
  detail="$detail, no failed login"
}
check "a sha256_password login for five minutes" sha256_logins

secure_transport_required() {
  stop_mysql
  start_mysql --require-secure-transport=ON || return 1
  "$report" >/dev/null || return 1
  [ "$(sql "SELECT @@require_secure_transport")" = 1 ]
  detail="tvo-report read the panel over TLS"
}
check "require_secure_transport=ON accepts the agent" secure_transport_required

stop_mysql
umount "$cache/mnt" "$cache/proc" "$cache/dev"
finish_checks mysql-compat-test
