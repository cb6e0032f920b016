# A throwaway mariadbd with the panel's schema and the agent's login, for a bench that runs the
# agent inside a private network namespace (port 3306 is its own there). Source it, then call
#   start_panel_db DIR SOURCE_ROOT
# which leaves the server running (PID in panel_db_pid) and exports TVO_DB_PASSWORD, a fresh
# password for this run only, never printed.
start_panel_db() {
  panel_dir=$1
  panel_deploy=$2/deploy
  mariadb-install-db --user=root --datadir="$panel_dir/data" --auth-root-authentication-method=socket \
    >"$panel_dir/install.log" 2>&1
  mariadbd --user=root --datadir="$panel_dir/data" --socket="$panel_dir/mysql.sock" \
    --pid-file="$panel_dir/mysql.pid" --bind-address=127.0.0.1 --port=3306 \
    --log-error="$panel_dir/mariadbd.err" >/dev/null 2>&1 &
  panel_db_pid=$!
  for _ in $(seq 100); do [ -S "$panel_dir/mysql.sock" ] && break; sleep 0.1; done
  if [ ! -S "$panel_dir/mysql.sock" ]; then
    echo "mariadbd did not start: $(cat "$panel_dir/mariadbd.err")" >&2
    return 1
  fi
  TVO_DB_PASSWORD=$(head -c 300 /dev/urandom | tr -dc 'A-Za-z0-9' | cut -c1-13)
  export TVO_DB_PASSWORD
  sh "$panel_deploy/create-panel-db.sh" --socket="$panel_dir/mysql.sock" -u root
}
