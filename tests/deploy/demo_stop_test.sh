#!/usr/bin/env bash
# The README's demo stopped as an administrator stops it: Ctrl-C, that is SIGINT to the demo's
# process group, ends the agent, its database and the namespace within a minute, and leaves no
# scratch directory behind.
#   tests/deploy/demo_stop_test.sh path/to/tvo-agent
set -euo pipefail
agent=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
. "$source_dir/scripts/lib/demo-stop.sh"
work=$(mktemp -d /tmp/demo-stop-test-XXXXXX)
trap 'demo_end; rm -rf "$work"' EXIT

scratch_before=$(ls -d /tmp/tvo-demo-* 2>/dev/null || true)
demo_stops "$work/out" 120 "$source_dir/scripts/lib/netns-run" \
  bash "$source_dir/scripts/demo-in-namespace.sh" "$agent" "$work/agent.log"
scratch_after=$(ls -d /tmp/tvo-demo-* 2>/dev/null || true)
if [ "$scratch_after" != "$scratch_before" ]; then
  echo "the demo left its scratch directory: $scratch_after"
  exit 1
fi
echo "the demo answered its health check and ended on Ctrl-C with status 130"
