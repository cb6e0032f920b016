# The README's demo run and stopped as an administrator does (Ctrl-C once it answers); sourced, not run.

# The demo's process group while demo_stops runs, so that a caller's EXIT trap can end it.
demo_leader=''

# demo_stops OUT SECONDS COMMAND...: starts COMMAND, a demo, in a process group of its own with
# its output in the file OUT, waits at most SECONDS for its health check, then sends the group
# SIGINT as Ctrl-C in its terminal would. Succeeds when the demo answered {"success":true} and
# ended with status 130 within a minute; otherwise says what went wrong and ends the group.
demo_stops() {
  local out=$1 seconds=$2 status=0 i
  shift 2
  # A terminal's foreground job gets SIGINT with its default action; a job that this shell starts
  # in the background would inherit it ignored, so the default is put back first.
  setsid env --default-signal=INT "$@" </dev/null >"$out" 2>&1 &
  demo_leader=$!
  for ((i = 0; i < seconds * 2; i++)); do
    grep -q '^Health check:' "$out" && break
    kill -0 "$demo_leader" 2>/dev/null || break
    sleep 0.5
  done
  if ! grep -q '^Health check: .*{"success":true}' "$out"; then
    echo "the demo never answered its health check:"
    cat "$out"
    demo_end
    return 1
  fi
  kill -INT -- "-$demo_leader"
  for ((i = 0; i < 120; i++)); do
    kill -0 "$demo_leader" 2>/dev/null || break
    sleep 0.5
  done
  if kill -0 "$demo_leader" 2>/dev/null; then
    echo "the demo still runs a minute after Ctrl-C:"
    ps -o pid,stat,cmd -g "$demo_leader" || true
    demo_end
    return 1
  fi
  wait "$demo_leader" || status=$?
  demo_leader=''
  if [ "$status" -ne 130 ]; then
    echo "the demo ended with status $status after Ctrl-C, not 130:"
    cat "$out"
    return 1
  fi
}

# Kills what is left of the demo's process group.
demo_end() {
  [ -n "$demo_leader" ] || return 0
  kill -KILL -- "-$demo_leader" 2>/dev/null || true
  wait "$demo_leader" 2>/dev/null || true
  demo_leader=''
}
