#!/usr/bin/env bash
# Runs the README's test command and its demo in a Debian 13 (trixie) tree, as a user of that
# release would, and prints one PASS/FAIL line each.
# Run by hand as root; host packages: bash scripts/install-deps.sh debian13. The tree is cached in
# build/debian13/trixie (the first run adds the debootstrap; the README's commands install their
# own packages inside it, once). The working tree's files are copied into the tree's
# /root/tvo-agent, whose build trees are kept from run to run. The tests' namespaces, loop devices
# and FUSE mounts need /proc, /sys and /dev in the tree: they are mounted in private mount and PID
# namespaces that end with the script, so nothing stays mounted or running.
# The test command runs with CI=true, so that a test that would skip for want of a tool fails.
# Usage: scripts/debian13-test.sh
#   TVO_DEBIAN13_TEST='COMMAND' runs COMMAND in the copy instead of the whole test command.
# Each step's whole output is kept in build/debian13/*.log.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-tree.sh
. scripts/lib/checks.sh
. scripts/lib/demo-stop.sh

tree=build/debian13/trixie
copy=/root/tvo-agent
test_command=${TVO_DEBIAN13_TEST:-bash scripts/test.sh}

if [ "${TVO_DEBIAN13_INNER:-}" != 1 ]; then
  bash scripts/install-deps.sh --check debian13 || exit 1
  cached_tree trixie "$tree"
  exec env TVO_DEBIAN13_INNER=1 \
    unshare --mount --propagation private --pid --fork --kill-child bash "$0"
fi

check_log=$(mktemp /tmp/tvo-debian13-XXXXXX)
trap 'demo_end; rm -f "$check_log"' EXIT
# As the namespace's first process this shell would ignore Ctrl-C and TERM without a handler.
trap 'exit 130' INT TERM
# unshare, which the tests and the demo run, needs the tree's root to be a mount point.
mount --bind "$tree" "$tree"
mount -t proc proc "$tree/proc"
mount --rbind /sys "$tree/sys"
mount --rbind /dev "$tree/dev"

# The working tree as git sees it (new files too), over what the last run left except its builds.
mkdir -p "$tree$copy"
find "$tree$copy" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
git ls-files -z --cached --others --exclude-standard |
  tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$tree$copy"
echo "Debian $(cat "$tree/etc/debian_version") in $tree, the source in its $copy"

# logged LOG COMMAND...: COMMAND's output in LOG; on failure its last lines and where the rest is.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 && return
  tail -n 40 "$log"
  echo "(the whole output: $log)"
  return 1
}

test_command() {
  logged build/debian13/test.log in_tree "$tree" env CI=true bash -c "cd $copy && $test_command"
}
check "the test command ($test_command)" test_command

# The README's demo builds the agent itself, so its health check may come only after a build.
demo() {
  demo_stops build/debian13/demo.log 3600 chroot "$tree" "${tree_env[@]}" \
    bash -c "cd $copy && exec bash scripts/run-demo.sh"
}
check "the demo (bash scripts/run-demo.sh) answers its health check and stops on Ctrl-C" demo

finish_checks debian13-test
