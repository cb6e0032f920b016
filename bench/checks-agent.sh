#!/usr/bin/env bash
# Runs the agent against a throwaway mariadbd for a few minutes and prints, per minute, how long
# each check took from second 0 to its last row, and the agent's memory, threads and CPU time.
# Run it as root, from the source tree; it runs itself in private namespaces (port 3306 is its own):
#   bench/checks-agent.sh build/tvo-agent [minutes]
# Goals: each check under 50 ms to its last row (cpu under 1.05 s with its 1 s window); resident
# memory in single-digit MB; CPU per minute split into the per-second ticks and the checks.
set -eu
agent=$(realpath "$1")
[ -x "$agent" ] || { echo "usage: $0 path/to/tvo-agent [minutes]" >&2; exit 2; }
minutes=${2:-3}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ "${TVO_BENCH_INSIDE:-}" != 1 ]; then
  TVO_BENCH_INSIDE=1 exec "$source_dir/scripts/lib/netns-run" bash "$0" "$agent" "$minutes"
fi
. "$source_dir/scripts/lib/throwaway-db.sh"
. "$source_dir/scripts/lib/proc-status.sh"
work=$(mktemp -d /tmp/tvo-bench-XXXXXX)
throwaway_db_pid='' agent_pid=''
trap 'kill $agent_pid 2>/dev/null || true; stop_db "$throwaway_db_pid"; rm -rf "$work"' EXIT

start_throwaway_db "$work"
TVO_DB_PASSWORD=$(db_password)
export TVO_DB_PASSWORD
throwaway_panel
sql() { throwaway_db_client -N -B tarvisto -e "$1"; }
# The server stamps each row as it arrives, so the bench sees when the last row of a minute landed.
for table in server_cpu server_memory server_load_average server_disk_usage; do
  sql "ALTER TABLE $table ADD written_at DATETIME(6) NOT NULL DEFAULT NOW(6)"
done

# Total CPU time of all the agent's threads, in nanoseconds.
cpu_ns() { cat /proc/"$agent_pid"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d", sum }'; }
# Sleeps until the given second of the wall clock's minute.
sleep_until_second() {
  now=$(date +%s.%N)
  awk -v now="$now" -v s="$1" 'BEGIN { d = s - (now % 60); if (d <= 0) d += 60; printf "%.3f", d }' | xargs sleep
}

# Start on a whole second, so the ticks fire right after each second begins.
now=$(date +%s.%N); awk -v now="$now" 'BEGIN { printf "%.3f", 1 - (now - int(now)) }' | xargs sleep
"$agent" --verbose -l "$work/agent.log" > "$work/agent.out" 2>&1 &
agent_pid=$!

sleep_until_second 5
echo "minute    cpu_ms  mem_ms  load_ms disk_ms  rss_kb hwm_kb threads  cpu_ms/min ticks_ms/min checks_ms/min"
i=0
while [ "$i" -lt "$minutes" ]; do
  start=$(cpu_ns)
  sleep_until_second 55
  quiet_end=$(cpu_ns)
  sleep_until_second 5
  end=$(cpu_ns)
  # Last row of the minute that just began, from its second 0, in milliseconds.
  ms() {
    sql "SELECT ROUND(TIMESTAMPDIFF(MICROSECOND, DATE_FORMAT(MAX(written_at), '%Y-%m-%d %H:%i:00'), MAX(written_at)) / 1000, 1)
         FROM $1 WHERE created_at = (SELECT MAX(created_at) FROM $1)"
  }
  awk -v total=$((end - start)) -v quiet=$((quiet_end - start)) \
      -v minute="$(date -u +%H:%M)" -v c="$(ms server_cpu)" -v m="$(ms server_memory)" \
      -v l="$(ms server_load_average)" -v d="$(ms server_disk_usage)" \
      -v rss="$(proc_status "$agent_pid" VmRSS)" -v hwm="$(proc_status "$agent_pid" VmHWM)" \
      -v threads="$(proc_status "$agent_pid" Threads)" 'BEGIN {
    ticks = quiet / 50 * 60; # seconds 5 to 55 hold ticks only
    printf "%s  %7s %7s %7s %7s %7s %6s %7s %11.2f %12.2f %13.2f\n", minute, c, m, l, d, rss, hwm, threads,
           total / 1e6, ticks / 1e6, (total - ticks) / 1e6 }'
  i=$((i + 1))
done
if ! kill -0 "$agent_pid" 2>/dev/null; then echo "the agent ended:"; cat "$work/agent.out"; exit 1; fi
exit 0
