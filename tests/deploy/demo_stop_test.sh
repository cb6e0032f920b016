#!/usr/bin/env bash
# The README's demo stopped as an administrator stops it: Ctrl-C, that is SIGINT to the demo's
# process group, ends the agent, its database and the namespace within a minute, and leaves no
# scratch directory behind.
#   tests/deploy/demo_stop_test.sh path/to/tvo-agent
set -euo pipefail
agent=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/demo-stop-test-XXXXXX)
leader=''
trap '[ -z "$leader" ] || kill -KILL -- "-$leader" 2>/dev/null || true; rm -rf "$work"' EXIT

scratch_before=$(ls -d /tmp/tvo-demo-* 2>/dev/null || true)

# A terminal's foreground job gets SIGINT with its default action; a job that this script starts
# in the background would inherit it ignored, so the default is put back first.
setsid env --default-signal=INT "$source_dir/scripts/lib/netns-run" \
  bash "$source_dir/scripts/demo-in-namespace.sh" "$agent" "$work/agent.log" </dev/null >"$work/out" 2>&1 &
leader=$!

for ((i = 0; i < 240; i++)); do
  grep -q '^Health check:' "$work/out" && break
  kill -0 "$leader" 2>/dev/null || break
  sleep 0.5
done
if ! grep -q '^Health check: .*{"success":true}' "$work/out"; then
  echo "the demo never answered its health check:"
  cat "$work/out"
  exit 1
fi

kill -INT -- "-$leader"
for ((i = 0; i < 120; i++)); do
  kill -0 "$leader" 2>/dev/null || break
  sleep 0.5
done
if kill -0 "$leader" 2>/dev/null; then
  echo "the demo still runs a minute after Ctrl-C:"
  ps -o pid,stat,cmd -g "$leader" || true
  exit 1
fi
status=0
wait "$leader" || status=$?
leader=''
if [ "$status" -ne 130 ]; then
  echo "the demo ended with status $status after Ctrl-C, not 130:"
  cat "$work/out"
  exit 1
fi
scratch_after=$(ls -d /tmp/tvo-demo-* 2>/dev/null || true)
if [ "$scratch_after" != "$scratch_before" ]; then
  echo "the demo left its scratch directory: $scratch_after"
  exit 1
fi
echo "the demo answered its health check and ended on Ctrl-C with status 130"
