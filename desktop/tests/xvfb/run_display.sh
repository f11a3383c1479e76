#!/usr/bin/env bash
# The start script's display helper on a machine without a display: it must
# say which virtual display the window is on and give a screenshot command
# that works on it, and the program must run on that display. Skips (77)
# without Xvfb or imagemagick.
# Usage: run_display.sh <repository root>
set -euo pipefail
root=$1
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools Xvfb import
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# Stands in for the window: notes its display and follows the printed advice.
cat >"$work/program.sh" <<'PROG'
echo "$DISPLAY" >"$1/seen"
# The helper's shell started both this program and the server.
pgrep -P "$PPID" -x Xvfb >"$1/server" || true
import -window root "$1/shot.png"
exit 3
PROG

out=$(bash -c '. "$1/scripts/lib/display.sh"; run_on_a_display bash "$2/program.sh" "$2"; echo "rc=$?"' _ "$root" "$work")
echo "$out"
seen=$(cat "$work/seen")
[ -n "$seen" ] || { echo "the program saw no display"; exit 1; }
grep -qF "display $seen " <<<"$out" || { echo "the display $seen is not named"; exit 1; }
cmd=$(grep -F "import -window root" <<<"$out" | head -n1)
[ -n "$cmd" ] || { echo "no screenshot command"; exit 1; }
grep -qF "DISPLAY=$seen " <<<"$cmd" || { echo "the screenshot command does not name $seen"; exit 1; }
[ -s "$work/shot.png" ] || { echo "no screenshot could be taken on $seen"; exit 1; }
grep -qx "rc=3" <<<"$out" || { echo "the program's exit status was lost"; exit 1; }
# The server is gone with the program: nothing is left running. Its process is
# what is checked, not its socket: a test beside this one may start a server
# that takes the freed display number at once.
server=$(cat "$work/server")
[ -n "$server" ] || { echo "no X server found beside the program"; exit 1; }
end=$((SECONDS + wait_limit))
while kill -0 "$server" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do sleep 0.1; done
! kill -0 "$server" 2>/dev/null || { echo "the X server outlived the program"; exit 1; }
echo ok
