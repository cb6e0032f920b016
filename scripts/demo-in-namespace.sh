#!/usr/bin/env bash
# Runs inside the demo's namespaces: a fresh mariadbd with the panel schema, then the agent.
set -euo pipefail
agent=$1
logfile=$2
. "$(dirname "$0")/lib/throwaway-db.sh"

scratch=$(mktemp -d /tmp/tvo-demo-XXXXXX)
throwaway_db_pid=
trap 'stop_db "$throwaway_db_pid"; rm -rf "$scratch"' EXIT
start_throwaway_db "$scratch"
TVO_DB_PASSWORD=$(db_password)
export TVO_DB_PASSWORD
throwaway_panel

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
    echo "Rows so far: $(throwaway_db_client -N tarvisto -e \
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
