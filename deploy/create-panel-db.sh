#!/bin/sh
# Creates the tarvisto schema, its tables and the agent's login on a MariaDB or MySQL server for a demo.
# The password comes from the agent's own setting: TVO_DB_PASSWORD, else the first line of
# /etc/tvo-agent/db-password. Arguments go to the server's client, mariadb or mysql, whichever
# the host has (e.g. -S /path/to/socket).
set -eu
here=$(dirname "$0")
if [ "${TVO_DB_PASSWORD+set}" = set ]; then
  password=$TVO_DB_PASSWORD
else
  password=$(head -n 1 /etc/tvo-agent/db-password | tr -d '\r')
fi
case $password in
  '' | *[!A-Za-z0-9]*) echo "create-panel-db: the database password must be ASCII letters and digits" >&2; exit 1 ;;
esac
if command -v mariadb >/dev/null; then
  client=mariadb
elif command -v mysql >/dev/null; then
  client=mysql
else
  echo "create-panel-db: neither the mariadb nor the mysql client is installed" >&2
  exit 1
fi
# MariaDB 11.8's client requires TLS unless told otherwise (it verifies the server by default,
# which requires it), and so refuses a server without it; --skip-ssl and
# --skip-ssl-verify-server-cert (which 10.11's client takes too) let it speak to either, and a
# later --ssl in the arguments turns TLS back on. --no-defaults, when given, must stay first.
if [ "$client" = mariadb ]; then
  if [ "${1:-}" = --no-defaults ]; then
    shift
    set -- --no-defaults --skip-ssl --skip-ssl-verify-server-cert "$@"
  else
    set -- --skip-ssl --skip-ssl-verify-server-cert "$@"
  fi
fi
{
  printf "SET @tvo_password = '%s';\n" "$password"
  cat "$here/panel-user.sql"
  echo "USE tarvisto;"
  cat "$here/panel-schema.sql"
} | "$client" "$@"
