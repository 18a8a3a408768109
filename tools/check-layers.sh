#!/usr/bin/env bash
# Fails when a layer reaches above itself. The layers, lowest first:
#   platform <- model <- comms <- engine <- api
# 1. No .h or .cpp file of a layer includes a header of a higher layer.
# 2. With a build directory given: no layer's archive needs a symbol of ours that
#    only a higher layer's archive defines.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(platform model comms engine api)
rank() {
  local i
  for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}

failed=0
for layer in "${layers[@]}"; do
  own=$(rank "$layer")
  for file in "$layer"/*.h "$layer"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS=: read -r line text; do
      included=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")
      other=$(rank "$included")
      if [ "$other" -gt "$own" ]; then
        echo "$file:$line: $layer includes the higher layer $included: $text"
        failed=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$file" || true)
  done
done

build=${1:-}
if [ -n "$build" ]; then
  defined=$(mktemp)
  trap 'rm -f "$defined"' EXIT
  for i in "${!layers[@]}"; do
    archive="$build/libruvo_${layers[$i]}.a"
    [ -f "$archive" ] || { echo "check-layers: $archive not built"; exit 2; }
    nm -C --defined-only "$archive" 2>/dev/null | awk -v r="$i" 'NF >= 3 && $2 ~ /[TtWVDdBbRr]/ {
      $1 = ""; $2 = ""; sub(/^  /, ""); print r "\t" $0 }' >>"$defined"
  done
  for i in "${!layers[@]}"; do
    archive="$build/libruvo_${layers[$i]}.a"
    while IFS= read -r symbol; do
      # The lowest layer that defines it; system and library symbols define none.
      lowest=$(awk -F'\t' -v s="$symbol" '$2 == s { print $1 }' "$defined" | sort -n | head -n 1)
      if [ -n "$lowest" ] && [ "$lowest" -gt "$i" ]; then
        echo "$archive needs $symbol, defined only in ruvo_${layers[$lowest]}"
        failed=1
      fi
    done < <(nm -C --undefined-only "$archive" 2>/dev/null | awk 'NF >= 2 && $1 == "U" { $1 = ""; sub(/^ /, ""); print }' |
             grep '^ruvo::' | sort -u)
  done
fi

if [ "$failed" -ne 0 ]; then
  echo "check-layers: a layer depends on a higher one"
  exit 1
fi
echo "check-layers: every layer depends only on the layers below it"
