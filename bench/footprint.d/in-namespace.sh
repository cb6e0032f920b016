#!/usr/bin/env bash
# Runs inside the footprint's namespaces: a throwaway mariadbd with the panel schema, then the
# agent, collectd and node_exporter side by side; prints their figures and the agent's ratios.
set -euo pipefail
agent=$1
minutes=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/throwaway-db.sh"
. "$here/../../scripts/lib/proc-status.sh"
measured=$((minutes - 1))

work=$(mktemp -d /tmp/tvo-footprint-XXXXXX)
throwaway_db_pid=
trap 'stop_db "$throwaway_db_pid"; rm -rf "$work"' EXIT
# As the namespace's first process this shell would ignore Ctrl-C and TERM without a handler of
# its own; with one it ends, and the kernel ends everything else in the namespace with it.
trap 'exit 130' INT TERM

# TVO_FOOTPRINT_DB_TLS=1: the server offers TLS (a self-signed certificate, as a panel's usually
# is), so the agent's every login pays for a TLS handshake.
throwaway_db_tls_options=()
[ "${TVO_FOOTPRINT_DB_TLS:-}" = 1 ] && throwaway_db_tls "$work"
start_throwaway_db "$work" "${throwaway_db_tls_options[@]}"
TVO_DB_PASSWORD=$(db_password)
export TVO_DB_PASSWORD
throwaway_panel

mkdir -p "$work/collectd/csv"
cat >"$work/collectd/collectd.conf" <<CONF
Hostname "footprint"
FQDNLookup false
BaseDir "$work/collectd"
PIDFile "$work/collectd/collectd.pid"
PluginDir "/usr/lib/collectd"
TypesDB "/usr/share/collectd/types.db"
Interval 60
LoadPlugin cpu
LoadPlugin memory
LoadPlugin load
LoadPlugin df
LoadPlugin csv
<Plugin df>
  MountPoint "/"
  MountPoint "/home"
</Plugin>
<Plugin csv>
  DataDir "$work/collectd/csv"
</Plugin>
CONF

# Start all three at local second 20: the agent works at second 0, collectd from then on at second
# 20, the scrapes happen at second 50, and the window opens and closes at second 35, so no
# daemon's work straddles a window edge.
while [ "$(date +%S)" != 20 ]; do sleep 0.2; done
started=$(date +%s)
"$agent" --logfile "$work/agent.log" >"$work/agent.out" 2>&1 &
agent_pid=$!
collectd -f -C "$work/collectd/collectd.conf" >"$work/collectd.out" 2>&1 &
collectd_pid=$!
prometheus-node-exporter --web.listen-address=127.0.0.1:9100 --collector.disable-defaults \
  --collector.cpu --collector.meminfo --collector.loadavg --collector.filesystem \
  >"$work/node_exporter.out" 2>&1 &
exporter_pid=$!

wait_port() {  # port
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
wait_port 8181 || { echo "the agent's health check never answered: $(cat "$work/agent.out")" >&2; exit 1; }
wait_port 9100 || { echo "node_exporter never listened: $(cat "$work/node_exporter.out")" >&2; exit 1; }
health=$(curl -s -X POST http://127.0.0.1:8181/)
scrape() { curl -s -o /dev/null -w '%{size_download}' http://127.0.0.1:9100/metrics; }
scrape_bytes=$(scrape)

alive() {
  for pid in "$agent_pid" "$collectd_pid" "$exporter_pid"; do
    kill -0 "$pid" 2>/dev/null || { echo "PID $pid ended during the run" >&2; return 1; }
  done
}

# A process's CPU time in nanoseconds, the threads that have ended included: the kernel's CPU
# clock of the whole process, whose id is made from the PID as clock_getcpuclockid makes it.
process_cpu_ns() {  # pid
  python3 -c 'import sys, time; print(time.clock_gettime_ns(((~int(sys.argv[1])) << 3) | 2))' "$1"
}

# One snapshot of a process: memory figures, whole-process CPU time and ticks, and each thread's
# run time.
snapshot() {  # pid file
  local pid=$1 file=$2 task field
  {
    for field in VmRSS VmHWM RssAnon RssFile Threads; do echo "$field: $(proc_status "$pid" "$field")"; done
    awk '/^Pss:/ { print "Pss:", $2 }' "/proc/$pid/smaps_rollup"
    echo "cpu_ns: $(process_cpu_ns "$pid")"
    # Fields 14 and 15 after the command name, which may hold blanks, in clock ticks.
    sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print "ticks:", $12 + $13 }'
    for task in /proc/"$pid"/task/*; do
      # schedstat: nanoseconds on the CPU, nanoseconds waiting for it, times run.
      echo "task: ${task##*/} $(cut -d' ' -f1,3 "$task/schedstat" 2>/dev/null || echo gone 0)"
    done
  } >"$file"
}

warmup=75
sleep_until() {  # seconds since the epoch
  local left=$(($1 - $(date +%s)))
  if [ "$left" -gt 0 ]; then sleep "$left"; fi
}
sleep_until $((started + warmup))
alive
for name in agent collectd exporter; do
  pid_var=${name}_pid
  snapshot "${!pid_var}" "$work/$name.start"
done
window_start=$(date +%s%N)
for minute in $(seq "$measured"); do
  sleep_until $((started + warmup + 60 * minute - 45))
  scrape >/dev/null
done
sleep_until $((started + warmup + 60 * measured))
for name in agent collectd exporter; do
  pid_var=${name}_pid
  snapshot "${!pid_var}" "$work/$name.end"
done
window_end=$(date +%s%N)
cp "/proc/$agent_pid/smaps" "$work/agent.smaps"
alive

tick=$(getconf CLK_TCK)
# name -> "VmRSS VmHWM RssAnon RssFile Pss Threads cpu-ms/min(process clock) cpu-ms/min(ticks) lost-threads"
figures() {  # name
  awk -v tick="$tick" -v window_ns=$((window_end - window_start)) '
    FNR == NR && $1 == "task:" { start[$2] = $3; next }
    FNR == NR && $1 == "ticks:" { ticks0 = $2; next }
    FNR == NR && $1 == "cpu_ns:" { cpu0 = $2; next }
    FNR == NR { next }
    $1 == "task:" { if ($3 != "gone") seen[$2] = 1; next }
    $1 == "ticks:" { ticks1 = $2; next }
    $1 == "cpu_ns:" { run = $2 - cpu0; next }
    { v[$1] = $2 }
    END {
      for (t in start) if (!(t in seen)) lost++
      minutes = window_ns / 60e9
      printf "%d %d %d %d %d %d %.2f %.1f %d\n", v["VmRSS:"], v["VmHWM:"], v["RssAnon:"], v["RssFile:"], v["Pss:"],
        v["Threads:"], run / 1e6 / minutes, (ticks1 - ticks0) * 1000 / tick / minutes, lost
    }' "$work/$1.start" "$work/$1.end"
}
read -r -a A <<<"$(figures agent)"
read -r -a C <<<"$(figures collectd)"
read -r -a N <<<"$(figures exporter)"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
window_s=$(( (window_end - window_start) / 1000000000 ))
echo "Footprint over a ${window_s} s window after ${warmup} s of warm-up;"
echo "agent: $agent (no --verbose; health check answered $health)"
echo "database: $(throwaway_db_client -N -e "SELECT IF(@@have_ssl = 'YES', 'offers TLS', 'no TLS')")"
echo "collectd $(collectd -h 2>&1 | sed -n 's/^collectd \([0-9][0-9.]*[0-9]\).*/\1/p' | head -1): cpu, memory, load, df, csv at Interval 60"
echo "node_exporter: cpu, meminfo, loadavg, filesystem; $measured scrapes of $scrape_bytes bytes in the window"
echo
printf '%-26s %10s %10s %10s %10s %10s\n' figure agent collectd node_exp 'vs collectd' 'vs node_exp'
labels=("VmRSS kB" "VmHWM kB" "RssAnon kB" "RssFile kB" "Pss kB" "threads" "CPU ms/min (process)"
  "CPU ms/min (utime+stime)")
for i in "${!labels[@]}"; do
  printf '%-26s %10s %10s %10s %10s %10s\n' "${labels[$i]}" "${A[$i]}" "${C[$i]}" "${N[$i]}" \
    "$(ratio "${A[$i]}" "${C[$i]}")" "$(ratio "${A[$i]}" "${N[$i]}")"
done
echo "(utime+stime counts in ${tick}ths of a second, so it is coarse over a short window; threads"
echo " that ended inside the window: agent ${A[8]}, collectd ${C[8]}, node_exporter ${N[8]}, counted in both figures but"
echo " missing from the table of threads below)"
echo
goal() {  # text verdict
  printf '  %-58s %s\n' "$1" "$2"
}
yes_no() { awk "BEGIN { print ($1) ? \"met\" : \"MISSED\" }"; }
echo "Goals:"
goal "VmRSS under half of node_exporter's (${A[0]} < ${N[0]}/2)" "$(yes_no "${A[0]} < ${N[0]} / 2")"
goal "RssAnon within 1 MB of collectd's (${A[2]} <= ${C[2]} + 1024)" "$(yes_no "${A[2]} <= ${C[2]} + 1024")"
goal "CPU per minute within twice collectd's (${A[6]} <= 2 x ${C[6]})" "$(yes_no "${A[6]} <= 2 * ${C[6]}")"
echo
# The agent makes its threads one after the other at start: the main thread, the log file's
# writer, one tick task per job in the order of its job table, then the listener. Thread ids
# grow in that order.
echo "Agent threads over the window (schedstat); a job's tick task sleeps until the next second its"
echo "schedule matches, so the daily job's, idle all day, shows what waiting costs:"
printf '  %-8s %-18s %10s %10s %10s\n' thread role ms/min runs/min us/run
awk -v window_ns=$((window_end - window_start)) '
  FNR == NR && $1 == "task:" { start[$2] = $3; runs[$2] = $4; next }
  FNR == NR { next }
  $1 == "task:" && $3 != "gone" { print $2, $3 - ($2 in start ? start[$2] : 0), $4 - ($2 in runs ? runs[$2] : 0) }
' "$work/agent.start" "$work/agent.end" | sort -n | awk -v window_ns=$((window_end - window_start)) '
  BEGIN { split("main logWriter sendData cpuCheck memoryCheck loadAverageCheck diskCheck listener", role) }
  { tid[NR] = $1; ns[NR] = $2; n[NR] = $3 }
  END {
    minutes = window_ns / 60e9
    for (i = 1; i <= NR; i++)
      printf "  %-8s %-18s %10.2f %10.1f %10.1f\n", tid[i], (NR == 8 ? role[i] : "?"), ns[i] / 1e6 / minutes,
        n[i] / minutes, (n[i] > 0 ? ns[i] / 1e3 / n[i] : 0)
  }'
echo
echo "Agent resident memory by mapped file at the end of the window (kB; anonymous: private"
echo "pages written, such as relocated pointer tables, heaps and stacks):"
printf '  %8s %10s  %s\n' resident anonymous mapping
awk '
  /^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anonymous mappings]" }
  /^Rss:/ { rss[name] += $2 }
  /^Anonymous:/ { anon[name] += $2 }
  END { for (n in rss) if (rss[n] > 0) printf "  %8d %10d  %s\n", rss[n], anon[n], n }
' "$work/agent.smaps" | sort -rn | head -12
if [ -s "$work/agent.out" ]; then
  echo "agent output:"; cat "$work/agent.out"
fi
