#!/usr/bin/env bash
# Every folder of desktop/src is one layer; a file may include headers of its
# own layer and of the layers below it, never of one above. Bottom to top:
#   rules < system < engine, updater < flows < ui < platform < app < views < shell
# (engine and updater share a floor and include nothing of each other).
# Prints every include that runs upward, and any include cycle of headers,
# and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/../desktop/src"
rank() {
  case "$1" in
    rules) echo 0 ;; system) echo 1 ;; engine|updater) echo 2 ;; flows) echo 3 ;;
    ui) echo 4 ;; platform) echo 5 ;; app) echo 6 ;; views) echo 7 ;; shell) echo 8 ;;
    *) echo "" ;;
  esac
}
bad=0
while IFS=: read -r file line text; do
  from=${file%%/*}
  to=$(sed -E 's|.*"desktop/src/([a-z_]+)/.*|\1|' <<<"$text")
  rf=$(rank "$from"); rt=$(rank "$to")
  if [ -z "$rf" ]; then echo "$file: not in a layer folder" >&2; bad=1; continue; fi
  [ -z "$rt" ] && { echo "$file:$line: includes a folder that is no layer: $text" >&2; bad=1; continue; }
  if [ "$rt" -gt "$rf" ] || { [ "$rt" -eq "$rf" ] && [ "$from" != "$to" ]; }; then
    echo "$file:$line: $from includes $to, a layer above it: $text" >&2
    bad=1
  fi
done < <(grep -rnE '^\s*#\s*include\s+"desktop/src/[a-z_]+/' --include='*.h' --include='*.cpp' --include='*.inc' */)
# No header includes itself through others: tsort reports a loop.
edges=$(grep -rnoE '^\s*#\s*include\s+"desktop/src/[^"]+\.h"' --include='*.h' */ |
  sed -E 's|^([^:]+):[0-9]+:.*"desktop/src/([^"]+)"|\1 \2|')
if [ -n "$edges" ] && ! loop=$(tsort <<<"$edges" 2>&1 >/dev/null); then
  echo "$loop" >&2
  bad=1
fi
# Nothing but the program entry and the layers' folders at the top.
for f in *; do
  if [ -f "$f" ] && [ "$f" != main.cpp ]; then echo "$f: a file outside the layers' folders" >&2; bad=1; fi
  if [ -d "$f" ] && [ -z "$(rank "$f")" ]; then echo "$f/: a folder that is no layer" >&2; bad=1; fi
done
exit $bad
