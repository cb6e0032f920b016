# The PASS/FAIL lines of the by-hand tests and their closing verdict; sourced, not run. The caller
# sets check_log (where a check's output is kept) and reads or adds to failures.
# shellcheck shell=bash

# check WHAT COMMAND...: one PASS line (with $detail, when COMMAND set it), or a FAIL line and
# what COMMAND printed. COMMAND runs in this shell, its output kept in the file $check_log.
failures=0
detail=
# A script that runs itself again inside a namespace or a tree keeps the time of its first start:
# the variable is exported, so the second run inherits it.
export TVO_CHECKS_STARTED=${TVO_CHECKS_STARTED:-$(date +%s)}
check() {
  local what=$1
  shift
  # shellcheck disable=SC2154  # the caller sets check_log
  if "$@" >"$check_log" 2>&1; then
    echo "PASS $what${detail:+: $detail}"
  else
    echo "FAIL $what"
    sed 's/^/     /' "$check_log"
    failures=$((failures + 1))
  fi
  detail=
}

# The last line of a test run, with the time since the script first started: finish_checks NAME.
finish_checks() {
  local elapsed=$(($(date +%s) - TVO_CHECKS_STARTED))
  elapsed="$((elapsed / 60)) min $((elapsed % 60)) s"
  if [ "$failures" -gt 0 ]; then
    echo "$1: $failures check(s) failed ($elapsed)"
    exit 1
  fi
  echo "$1: all checks passed ($elapsed)"
}
