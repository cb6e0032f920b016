#!/usr/bin/env bash
# The unit's start condition on the database password, run as systemd runs it (the unit's $$
# unescaped, as an unprivileged user) against password files and variables: it lets the agent
# start exactly when the agent would find a non-empty password, and otherwise says why it waits.
#   tests/deploy/password_condition_test.sh path/to/tvo-agent.service
set -euo pipefail
unit=$1
password_file=/etc/tvo-agent/db-password
work=$(mktemp -d /tmp/password-condition-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"

line=$(grep '^ExecCondition=/bin/sh -c ' "$unit") || {
  echo "no ExecCondition=/bin/sh -c in $unit"
  exit 1
}
script=${line#ExecCondition=/bin/sh -c \'}
script=${script%\'}
# systemd would put a variable's value in place of a single $NAME before the shell runs, and so
# show the password in the command line: every $ must be doubled.
undoubled=${script//\$\$/}
if [[ $undoubled == *\$* ]]; then
  echo "a \$ in the condition is not doubled: systemd would substitute it"
  exit 1
fi
script=${script//\$\$/\$}
grep -qF "$password_file" <<<"$script" || {
  echo "the condition does not read $password_file"
  exit 1
}
script=${script//$password_file/$work/db-password}

failures=0
# condition_case NAME EXPECTED VARIABLE FILE-CONTENT FILE-MODE: VARIABLE is "-" for unset, FILE-CONTENT "-"
# for no file; EXPECTED is start or wait.
condition_case() {
  local name=$1 expected=$2 variable=$3 content=$4 mode=$5 env_args=(env -u TVO_DB_PASSWORD) output status
  rm -f "$work/db-password"
  if [ "$content" != - ]; then
    printf '%b' "$content" >"$work/db-password"
    chmod "$mode" "$work/db-password"
  fi
  [ "$variable" = - ] || env_args=(env "TVO_DB_PASSWORD=$variable")
  status=0
  output=$("${env_args[@]}" setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c "$script" 2>&1) || status=$?
  local got=start
  [ "$status" = 0 ] || got=wait
  if [ "$got" != "$expected" ]; then
    echo "FAIL $name: $got (status $status), expected $expected; output: $output"
    failures=$((failures + 1))
  elif [ "$got" = wait ] && { [ "$status" != 1 ] || ! grep -qx '<5>waiting for the database password: .*' <<<"$output"; }; then
    echo "FAIL $name: waits with status $status and output '$output', not status 1 and one notice line"
    failures=$((failures + 1))
  else
    echo "ok   $name: $got"
  fi
}

condition_case "no variable, no file (a first install)" wait - - 0644
condition_case "no variable, empty file (created, not yet written)" wait - '' 0644
condition_case "no variable, first line empty" wait - '\nsecret\n' 0644
condition_case "no variable, file the agent cannot read" wait - 'secret\n' 0600
condition_case "no variable, password line" start - 'secret\n' 0644
condition_case "no variable, password without a line end" start - 'secret' 0644
condition_case "variable set, no file (a drop-in)" start 'secret' - 0644
condition_case "variable set but empty, whatever the file holds" wait '' 'secret\n' 0644
condition_case "variable with blanks and quotes" start "a b'\"\$x" - 0644

[ "$failures" = 0 ] || exit 1
