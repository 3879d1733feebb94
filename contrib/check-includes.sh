#!/usr/bin/env bash
# Holds the source tree to src/README.md: every quoted include names a file
# that exists under src/, and no file includes one of a folder below its own
# in the README's table unless the README lists that include. Exits non-zero
# and names each include that breaks the order.
set -euo pipefail
cd "$(dirname "$0")/.."
readme=src/README.md

# The folders in table order: rows whose first cell is a folder like `chain/`;
# start-up's row ("`src/` itself") stands among them as the empty name, so
# that the folders below it (the desktop program) may include start-up.
mapfile -t folders < <(sed -n -e 's/^| `\([a-z]*\)\/` |.*/\1/p' -e 's/^| `src\/` itself |.*//p' "$readme")
# The listed exceptions: "file includes" pairs from the second table.
mapfile -t allowed < <(sed -n 's/^| `\([^`]*\.\(h\|cpp\)\)` | `\([^`]*\.h\)` |.*/\1 \3/p' "$readme")

rank() {
  local i
  for i in "${!folders[@]}"; do
    [[ "${folders[$i]}" == "$1" ]] && { echo "$i"; return; }
  done
  echo -1
}

status=0
while IFS= read -r file; do
  rel=${file#src/}
  case "$rel" in test/* | bench/*) continue ;; esac
  from=${rel%%/*}
  [[ "$rel" == */* ]] || from=""
  while IFS= read -r inc; do
    if [[ ! -f "src/$inc" ]]; then
      echo "$rel: includes \"$inc\", which is no file under src/"
      status=1
      continue
    fi
    [[ -n "$from" ]] || continue
    to=${inc%%/*}
    [[ "$inc" == */* ]] || to=""
    rf=$(rank "$from")
    rt=$(rank "$to")
    if [[ -z "$to" ]] && ((rt < 0 || rt > rf)); then
      echo "$rel: includes start-up's \"$inc\""
      status=1
      continue
    fi
    if ((rf < 0)); then
      echo "$rel: folder $from/ is not in $readme"
      status=1
    elif ((rt > rf)); then
      ok=0
      for a in "${allowed[@]}"; do [[ "$a" == "$rel $inc" ]] && ok=1; done
      if ((ok == 0)); then
        echo "$rel: includes \"$inc\" of a folder below its own, and $readme does not list it"
        status=1
      fi
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src -name '*.h' -o -name '*.cpp' | sort)

# An exception that no longer happens would hide the next one of its kind.
for a in "${allowed[@]}"; do
  f=${a%% *}
  i=${a#* }
  if ! grep -q "^#include \"$i\"" "src/$f" 2>/dev/null; then
    echo "$readme lists $f including $i, which it no longer does"
    status=1
  fi
done
exit $status
