# A throwaway mariadbd with the panel's tables for the demo, the benches and the by-hand tests;
# sourced, not run. It listens on 127.0.0.1:3306, so start it only where that port is the
# caller's own (scripts/lib/netns-run).
# shellcheck shell=bash

throwaway_db_deploy=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../deploy" && pwd)
# The options the servers share with the test fixture's; it must come first.
throwaway_db_defaults=--defaults-file=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/throwaway-db.cnf

# db_password: prints a fresh password for one run, to be handed over in the environment and
# never shown. Letters and digits only, as create-panel-db.sh takes them.
db_password() {
  local password
  password=$(head -c 600 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9' | cut -c1-20)
  [ ${#password} = 20 ] || { echo "db_password: /dev/urandom gave too little" >&2; return 1; }
  echo "$password"
}

# wait_for_db PID ERROR_LOG COMMAND...: runs COMMAND, a trivial query, until it succeeds. Fails
# with the end of the server's ERROR_LOG when the server (PID) ends first or 60 s pass.
wait_for_db() {
  local pid=$1 error_log=$2 deadline=$((SECONDS + 60))
  shift 2
  until "$@" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the database server ended at start:" >&2
      tail -n 20 "$error_log" >&2
      return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "the database server did not answer within 60 s:" >&2
      tail -n 20 "$error_log" >&2
      return 1
    fi
    sleep 0.1
  done
}

# stop_db PID: ends the server by its PID with a clean shutdown, and with KILL should that take
# more than 60 s; returns once it has gone.
stop_db() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 600; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# throwaway_db_tls DIR: sets throwaway_db_tls_options to the server options of a self-signed
# certificate (made in DIR, valid for a day), as a panel's own server usually has.
throwaway_db_tls() {
  local dir=$1
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
    -keyout "$dir/db-key.pem" -out "$dir/db-cert.pem" 2>/dev/null
  # shellcheck disable=SC2034  # the caller passes it to start_throwaway_db
  throwaway_db_tls_options=(--ssl-cert="$dir/db-cert.pem" --ssl-key="$dir/db-key.pem")
}

# start_throwaway_db DIR [SERVER OPTION...]: a fresh datadir in DIR (which must exist) and a
# mariadbd serving it on 127.0.0.1:3306 and on the socket DIR/mysql.sock, ready for root's logins
# over that socket. The server offers no TLS unless the options, which go to mariadbd after those
# of throwaway-db.cnf, give TLS files. Sets
# throwaway_db_pid and throwaway_db_socket; the server's error log is DIR/error.log.
start_throwaway_db() {
  local dir=$1
  shift
  throwaway_db_socket=$dir/mysql.sock
  # A temporary table's file is named after the server's PID, which a PID namespace makes the
  # same for every server started in one: in a shared /tmp two such servers delete each other's.
  mkdir -p "$dir/tmp"
  mariadb-install-db "$throwaway_db_defaults" --datadir="$dir/data" --tmpdir="$dir/tmp" >"$dir/install.log" 2>&1 || {
    # What the bootstrap server said comes before the tool's page of generic advice.
    echo "mariadb-install-db failed:" >&2
    sed '/^Installation of system tables failed/q' "$dir/install.log" | tail -n 40 >&2
    return 1
  }
  mariadbd "$throwaway_db_defaults" --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$throwaway_db_socket" \
    --pid-file="$dir/mysql.pid" --log-error="$dir/error.log" "$@" >>"$dir/error.log" 2>&1 &
  throwaway_db_pid=$!
  wait_for_db "$throwaway_db_pid" "$dir/error.log" throwaway_db_client -e 'SELECT 1'
}

# throwaway_db_client [ARGUMENT...]: the mariadb client as the server's root, over its socket.
# MariaDB 11.8's client otherwise requires TLS (it verifies the server by default, which requires
# it) and refuses a server without it; 10.11's takes both options too. Over the socket TLS would
# add nothing.
throwaway_db_client() { mariadb --no-defaults --skip-ssl --skip-ssl-verify-server-cert --socket="$throwaway_db_socket" -u root "$@"; }

# throwaway_panel: the panel's schema and tables, and the agent's login tarvisto@127.0.0.1 with
# the password TVO_DB_PASSWORD (see db_password), made by deploy/create-panel-db.sh as the test
# fixture's are.
throwaway_panel() {
  sh "$throwaway_db_deploy/create-panel-db.sh" --no-defaults --socket="$throwaway_db_socket" -u root
}
