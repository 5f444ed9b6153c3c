#!/usr/bin/env bash
# Fails on any #include that crosses from one layer of src/ to a layer it may not include. The
# allowed edges are read from the layout table in README.md, the one place they are written down:
# rows "| `src/<layer>` | <layers, comma-separated; — for none; all for every layer> | ... |".
# A folder of src/ without a row fails too, so a new layer has to be declared before it is used.
set -euo pipefail
cd "$(dirname "$0")/.."

table=$(awk -F'|' '
  /^\| *`src\/[a-z_]+` *\|/ {
    layer = $2; gsub(/[ `]/, "", layer); sub(/^src\//, "", layer)
    allowed = $3; gsub(/ /, "", allowed)
    if (allowed == "—" || allowed == "-") allowed = ""
    print layer ":" allowed
  }' README.md)
if [ -z "$table" ]; then
  echo "check-layers: no layer table found in README.md" >&2
  exit 2
fi

status=0
for dir in src/*/; do
  layer=$(basename "$dir")
  grep -q "^$layer:" <<<"$table" || {
    echo "src/$layer: no row in README.md's layout table" >&2
    status=1
  }
done

# One awk pass over every source: the table first, then each include line of each file.
files=$(find src -mindepth 2 -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cxx' \) | sort)
if ! awk -v table="$table" '
  BEGIN {
    n = split(table, rows, "\n")
    for (i = 1; i <= n; i++) {
      split(rows[i], parts, ":")
      layers[parts[1]] = 1
      text = parts[2]
      gsub(/,/, ", ", text)
      allowedText[parts[1]] = text == "" ? "no other layer" : text
      k = split(parts[2], list, ",")
      for (j = 1; j <= k; j++) allowed[parts[1], list[j]] = 1
    }
    bad = 0
  }
  /^[ \t]*#[ \t]*include[ \t]*["<][a-z_]+\// {
    split(FILENAME, path, "/")
    from = path[2]
    target = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", target)
    sub(/[">].*$/, "", target)
    to = target
    sub(/\/.*$/, "", to)
    if (!(from in layers) || !(to in layers) || to == from) next
    if ((from, to) in allowed || (from, "all") in allowed) next
    printf "%s:%d: %s -> %s is not allowed (\"%s\"; %s may include %s)\n", FILENAME, FNR,
      from, to, target, from, allowedText[from]
    bad = 1
  }
  END { exit bad }
' $files; then
  status=1
fi

if [ "$status" -ne 0 ]; then
  echo "check-layers: includes cross the layers; see the layout table in README.md" >&2
else
  echo "check-layers: every include follows the layout table in README.md"
fi
exit "$status"
