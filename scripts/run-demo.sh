#!/usr/bin/env bash
# Builds the agent and runs it for real, in the foreground, against a throwaway MariaDB that
# holds the panel's tables. Both live in private network, mount and PID namespaces: the real
# port 3306 and any real panel database are never touched, and stopping the agent (Ctrl-C)
# ends everything the demo started.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"

mkdir -p demo
exec scripts/lib/netns-run bash scripts/demo-in-namespace.sh "$PWD/build/tvo-agent" "$PWD/demo/agent.log"
