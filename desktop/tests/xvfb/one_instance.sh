#!/usr/bin/env bash
# One window per user and profile under a real X server: a second start while
# the first runs asks it to show itself and ends with 0, and one window
# remains; the window's class is the launcher entry's id and it carries an
# icon; after the first is killed (-9, its lock left behind) a new start opens
# its window at once.
# Skips (77) without Xvfb, xdotool or xprop.
# Usage: one_instance.sh <quorvex-desktop> <quorvex>
set -uo pipefail
desktop=$1
engine=$2
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools Xvfb xdotool xprop
prepare_run "$engine"

inner=$(cat <<'INNER'
desktop=$1
. "$2"
fail() { echo "$1"; kill "$pid" "$keeper" 2>/dev/null; wait "$pid" 2>/dev/null; exit 0; }
windows() { xdotool search --onlyvisible --classname '^quorvex-desktop$' 2>/dev/null | wc -l; }
# The X server resets when its last client goes (the killed window below);
# a client that stays connected keeps it from refusing the next start.
xprop -root -spy _NET_ACTIVE_WINDOW >"$HOME/keeper.out" 2>&1 &
keeper=$!
pid=
for _ in $(seq $((wait_limit * 10))); do [ -s "$HOME/keeper.out" ] && break; sleep 0.1; done
[ -s "$HOME/keeper.out" ] || fail "the keeper client did not connect"
start_desktop "$desktop"
[ -n "$win" ] || fail "no window"
xprop -id "$win" WM_CLASS | grep -qx 'WM_CLASS(STRING) = "quorvex-desktop", "quorvex-desktop"' ||
  fail "WM_CLASS is $(xprop -id "$win" WM_CLASS)"
# The icon is drawn after the first frame: wait for it to arrive.
has_icon() { xprop -id "$win" _NET_WM_ICON 2>/dev/null | grep -q '^_NET_WM_ICON(CARDINAL) = '; }
for _ in $(seq $((wait_limit * 10))); do has_icon && break; sleep 0.1; done
has_icon || fail "the window has no icon"
first=$pid
# The second start ends by itself (the bound only keeps a hang from blocking).
timeout "$wait_limit" "$desktop" >"$HOME/second.out" 2>&1
rc=$?
[ "$rc" = 0 ] || fail "the second start ended with $rc"
kill -0 "$first" 2>/dev/null || fail "the first instance ended"
[ "$(windows)" = 1 ] || fail "$(windows) windows"
# A killed instance leaves its lock file and socket: the next start is not held.
kill -9 "$first"
wait "$first" 2>/dev/null
start_desktop "$desktop"
[ -n "$win" ] || fail "no window after the first was killed"
# The killed one's window goes when the server notices its connection closed.
for _ in $(seq $((wait_limit * 10))); do [ "$(windows)" = 1 ] && break; sleep 0.1; done
[ "$(windows)" = 1 ] || fail "$(windows) windows after the restart"
kill "$pid" "$keeper"
wait "$pid" 2>/dev/null
echo "exited 0"
INNER
)
run_in_x_server "$inner" "$desktop"
