#!/usr/bin/env bash
# Throughput and latency of the health-check listener against nginx (one worker, the same
# 17-byte JSON), measured in the same run: first the listener alone, then the real agent with
# its jobs running against a throwaway mariadbd; and the resident memory of each before and
# after its share of the run, and after bursts of 1000 connections.
#
#   bench/health/run.sh [server-binary [agent-binary]]
#       (defaults: build/tests/health/health-server, build/tvo-agent)
#
# Runs itself in a private network namespace (root needed), so ports 8181 and 3306 are free and
# nothing reaches the machine's loopback; nginx runs from a temporary prefix, never the system
# service. Servers are pinned to the last CPU, wrk to the first. Needs wrk and nginx
# (scripts/install-deps.sh bench).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
server=${1:-$root/build/tests/health/health-server}
agent=${2:-$root/build/tvo-agent}
[ -x "$server" ] || { echo "no server binary at $server (build target health-server)" >&2; exit 2; }
[ -x "$agent" ] || { echo "no agent binary at $agent (build target tvo-agent)" >&2; exit 2; }
if [ "${TVO_BENCH_INSIDE:-}" != 1 ]; then
  TVO_BENCH_INSIDE=1 exec "$root/scripts/lib/netns-run" "$0" "$server" "$agent"
fi

ulimit -n 4096 2>/dev/null || true  # wrk's 1000 connections in a burst
cpus=$(nproc)
server_cpu=$((cpus - 1))
client_cpu=0
seconds=${TVO_BENCH_SECONDS:-5}
rounds=${TVO_BENCH_ROUNDS:-3}
work=$(mktemp -d /tmp/tvo-bench-health.XXXXXX)
# The namespace ends every other process started here when this shell ends.
throwaway_db_pid=
trap 'stop_db "$throwaway_db_pid"; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

. "$root/scripts/lib/throwaway-db.sh"
. "$root/scripts/lib/proc-status.sh"
mkdir "$work/db"
start_throwaway_db "$work/db"
TVO_DB_PASSWORD=$(db_password)
export TVO_DB_PASSWORD
throwaway_panel

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
LUA
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<NGINX
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:8182;
    location / {
      default_type application/json;
      return 200 '{"success":false}';
    }
  }
}
NGINX
taskset -c "$server_cpu" nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" \
  -c "$work/nginx/nginx.conf" -g 'daemon off;' &

wait_port() {
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing answers on port $1" >&2
  exit 1
}
wrk_run() {  # port connections duration [wrk options...] -> wrk output
  port=$1; connections=$2; duration=$3; shift 3
  taskset -c "$client_cpu" wrk -t1 -c"$connections" -d"$duration"s "$@" "http://127.0.0.1:$port/"
}
rate() { awk '/^Requests\/sec:/ {print $2}'; }
# Latency percentile in microseconds from wrk --latency output.
percentile() {
  awk -v p="$1" '$1 == p { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
    if (u == "us") f = 1; else if (u == "ms") f = 1000; else if (u == "s") f = 1000000; else f = 1;
    printf "%.0f\n", v * f }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# Measures whatever serves port 8181 (PID $1, described by $2) beside nginx on 8182.
measure() {
  pid=$1
  wait_port 8181
  wait_port 8182
  rss_before=$(proc_status "$pid" VmRSS)
  echo "== $2 (CPU $server_cpu), nginx 1 worker (CPU $server_cpu), wrk on CPU $client_cpu"
  echo "Keep-alive throughput, 50 connections, ${seconds}s per run (requests/s):"
  printf '%-6s %12s %12s %8s\n' method ours nginx ratio
  for method in GET POST; do
    script=""
    [ "$method" = POST ] && script="-s $work/post.lua"
    # shellcheck disable=SC2086
    ours=$(wrk_run 8181 50 "$seconds" $script | rate)
    # shellcheck disable=SC2086
    theirs=$(wrk_run 8182 50 "$seconds" $script | rate)
    printf '%-6s %12s %12s %8s\n' "$method" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
  done
  echo "Latency at 1 connection, GET, $rounds interleaved rounds of ${seconds}s (microseconds):"
  printf '%-6s %9s %9s %9s %9s %8s\n' round p50-ours p50-nginx p99-ours p99-nginx p99-ratio
  for round in $(seq "$rounds"); do
    ours=$(wrk_run 8181 1 "$seconds" --latency)
    theirs=$(wrk_run 8182 1 "$seconds" --latency)
    p50o=$(echo "$ours" | percentile 50%)
    p50n=$(echo "$theirs" | percentile 50%)
    p99o=$(echo "$ours" | percentile 99%)
    p99n=$(echo "$theirs" | percentile 99%)
    printf '%-6s %9s %9s %9s %9s %8s\n' "$round" "$p50o" "$p50n" "$p99o" "$p99n" "$(ratio "$p99o" "$p99n")"
  done
  sleep 1  # the last connections close and their memory goes back to the system
  rss_after=$(proc_status "$pid" VmRSS)
  echo "VmRSS: before ${rss_before} kB, after ${rss_after} kB ($((rss_after - rss_before)) kB more)"
  # Bursts of 1000 connections at once, each kept for a second of requests: what stays resident
  # once they have gone.
  for _ in $(seq 5); do wrk_run 8181 1000 1 >/dev/null; sleep 0.5; done
  sleep 1
  rss_bursts=$(proc_status "$pid" VmRSS)
  echo "VmRSS after 5 bursts of 1000 connections: ${rss_bursts} kB ($((rss_bursts - rss_after)) kB more)"
  echo
}

taskset -c "$server_cpu" "$server" >/dev/null 2>&1 &
server_pid=$!
measure "$server_pid" "health listener alone: $server"
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true

# The agent as deployed, its jobs writing to the throwaway database every minute. Measured once
# its jobs have run for the first time (at the next second 0), so that the memory their first
# run leaves (database client, buffers) does not count as the listener's.
taskset -c "$server_cpu" "$agent" --verbose --logfile "$work/agent.log" >"$work/agent.out" 2>&1 &
agent_pid=$!
for _ in $(seq 700); do
  grep -q "CPU Utilization" "$work/agent.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "CPU Utilization" "$work/agent.log" || { echo "the agent's jobs did not run: $(cat "$work/agent.out")" >&2; exit 1; }
sleep 1
measure "$agent_pid" "agent after its first minute's jobs: $agent"
kill -0 "$agent_pid" 2>/dev/null || { echo "the agent ended during the run: $(cat "$work/agent.out")" >&2; exit 1; }
