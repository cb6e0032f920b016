#!/usr/bin/env bash
# Runs inside the demo's namespaces: a fresh mariadbd with the panel schema, then the agent.
set -euo pipefail
agent=$1
logfile=$2

ip link set lo up
scratch=$(mktemp -d /tmp/tvo-demo-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

mariadb-install-db --user=root --datadir="$scratch/data" --auth-root-authentication-method=socket \
  >"$scratch/install.log" 2>&1
mariadbd --user=root --datadir="$scratch/data" --socket="$scratch/mysql.sock" \
  --pid-file="$scratch/mysql.pid" --bind-address=127.0.0.1 --port=3306 \
  --log-error="$scratch/mariadbd.err" >"$scratch/mariadbd.out" 2>&1 &
for _ in $(seq 100); do [ -S "$scratch/mysql.sock" ] && break; sleep 0.1; done

# A fresh password for this run only, handed over in the environment and never printed.
TVO_DB_PASSWORD=$(head -c 300 /dev/urandom | tr -dc 'A-Za-z0-9' | cut -c1-13)
export TVO_DB_PASSWORD
sh "$(dirname "$0")/../deploy/create-panel-db.sh" --socket="$scratch/mysql.sock" -u root

echo "MariaDB ready on 127.0.0.1:3306 (private namespace). Samples are written at second 0 of"
echo "every minute; the log goes to the terminal and to $logfile. Ctrl-C stops everything."
"$agent" --verbose --logfile "$logfile" &
agent_pid=$!

for _ in $(seq 50); do
  if answer=$(curl -s -X POST http://127.0.0.1:8181/ 2>/dev/null); then
    echo "Health check: POST http://127.0.0.1:8181/ -> $answer"
    break
  fi
  sleep 0.1
done

watch_rows() {
  while sleep 60; do
    echo "Rows so far: $(mariadb --socket="$scratch/mysql.sock" -u root -N tarvisto -e \
      "SELECT CONCAT((SELECT COUNT(*) FROM server_cpu), ' cpu, ', (SELECT COUNT(*) FROM server_memory),
       ' memory, ', (SELECT COUNT(*) FROM server_load_average), ' load, ',
       (SELECT COUNT(*) FROM server_disk_usage), ' disk')")"
  done
}
watch_rows &

status=0
wait "$agent_pid" || status=$?
echo "The agent ended with status $status."
exit "$status"
