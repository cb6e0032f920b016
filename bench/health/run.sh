#!/bin/sh
# Throughput and latency of the health-check listener against nginx (one worker, the same
# 17-byte JSON), measured in the same run, plus the listener's resident memory before and after.
#
#   bench/health/run.sh [server-binary]     (default: build/tests/health/health-server)
#
# Runs itself in a private network namespace (root needed), so port 8181 is free and nothing
# reaches the machine's loopback; nginx runs from a temporary prefix, never the system service.
# Servers are pinned to the last CPU, wrk to the first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
server=${1:-$root/build/tests/health/health-server}
[ -x "$server" ] || { echo "no server binary at $server (build target health-server)" >&2; exit 2; }
if [ "${TVO_BENCH_INSIDE:-}" != 1 ]; then
  TVO_BENCH_INSIDE=1 exec "$root/tests/integration/netns-run" "$0" "$server"
fi

cpus=$(nproc)
server_cpu=$((cpus - 1))
client_cpu=0
seconds=${TVO_BENCH_SECONDS:-5}
rounds=${TVO_BENCH_ROUNDS:-3}
work=$(mktemp -d /tmp/tvo-bench-health.XXXXXX)
trap 'kill $server_pid $nginx_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT INT TERM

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

taskset -c "$server_cpu" "$server" >/dev/null 2>&1 &
server_pid=$!
taskset -c "$server_cpu" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for port in 8181 8182; do
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
    sleep 0.05
  done
done
rss() { awk '/^VmRSS/ {print $2}' /proc/$server_pid/status; }
rss_before=$(rss)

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

echo "health listener: $server (CPU $server_cpu), nginx 1 worker (CPU $server_cpu), wrk on CPU $client_cpu"
echo
echo "Keep-alive throughput, 50 connections, ${seconds}s per run (requests/s):"
printf '%-6s %12s %12s %8s\n' method listener nginx ratio
for method in GET POST; do
  script=""
  [ "$method" = POST ] && script="-s $work/post.lua"
  # shellcheck disable=SC2086
  ours=$(wrk_run 8181 50 "$seconds" $script | rate)
  # shellcheck disable=SC2086
  theirs=$(wrk_run 8182 50 "$seconds" $script | rate)
  printf '%-6s %12s %12s %8s\n' "$method" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
done

echo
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

echo
rss_after=$(rss)
echo "listener VmRSS: before ${rss_before} kB, after ${rss_after} kB ($((rss_after - rss_before)) kB more)"
