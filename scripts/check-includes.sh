#!/usr/bin/env bash
# Holds every module of src/ to the dependency table in the README: an include of a module that
# its row does not name fails, so a wrong dependency is caught before it grows roots.
set -euo pipefail
top=${1:-"$(dirname "$0")/.."}
cd "$top"

# Rows of the table look like: | `checks` | what it holds | `core`, `host`, `db` |
declare -A allowed
while IFS= read -r row; do
  module=$(sed -E 's/^\| `([a-z_]+)` \|.*/\1/' <<<"$row")
  uses=$(awk -F'|' '{print $4}' <<<"$row" | tr -d '`,' )
  allowed[$module]="$module ${uses//nothing/}"
done < <(grep -E '^\| `[a-z_]+` \|' README.md)
[ ${#allowed[@]} -gt 0 ] || { echo "no module table found in README.md"; exit 1; }

failures=0
for dir in src/*/; do
  module=$(basename "$dir")
  if [ -z "${allowed[$module]+set}" ]; then
    echo "src/$module: a module the README's table does not list"
    failures=$((failures + 1))
    continue
  fi
  while IFS=: read -r file line used; do
    case " ${allowed[$module]} " in
      *" $used "*) ;;
      *) echo "$file:$line: $module may not include $used/"; failures=$((failures + 1)) ;;
    esac
  done < <(grep -rnoE '^#include "[a-z_]+/' "$dir" | sed -E 's/#include "([a-z_]+)\//\1/')
done

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) break the module table in README.md"
  exit 1
fi
echo "includes follow the module table: ${!allowed[*]}"
