#!/usr/bin/env bash
# Starts the desktop under a real X server (Xvfb) beside a tray host
# (trayer), opens the tray icon's menu with a click, chooses its last item
# (Quit) with the pointer and checks that the program ends with 0. What the
# offscreen platform cannot show: the icon really lands in a tray, its menu
# opens, and its Quit ends the program.
# Skips (77) without Xvfb, xdotool, trayer or python3.
# Usage: tray_quit.sh <quorvex-desktop> <quorvex>
set -uo pipefail
desktop=$1
engine=$2
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools Xvfb xdotool trayer python3
prepare_run "$engine"

inner=$(cat <<'INNER'
desktop=$1
. "$2"
fail() { echo "$1"; kill "$pid" "$tray_pid" 2>/dev/null; wait "$pid" 2>/dev/null; exit 0; }
# A 40 × 32 tray in the top right corner. The desktop asks for a tray once,
# at start: it starts only once the tray owns its selection.
trayer --edge top --align right --widthtype pixel --width 40 --heighttype pixel --height 32 \
  --SetDockType true >"$HOME/trayer.out" 2>&1 &
tray_pid=$!
python3 "$probe" tray-owned "$wait_limit" || fail "the tray host never owned the tray"
start_desktop "$desktop"
[ -n "$win" ] || fail "no window"
# Each step waits on what the X server shows: the icon embedded and shown in
# the tray, the menu its click opens (a window of the program's that was not
# shown before the click), then either the program's end or the menu gone.
# Quit, the menu's last item, is clicked by the pointer on the menu itself,
# which reaches it whether or not the menu has taken the keyboard yet. A
# loaded machine may drop either click: a menu that has gone with the program
# still running is opened again, and so is one that a click on the icon did
# not open within a sixth of the limit (a later menu from the first click is
# still seen, since each round looks for any window shown since its click).
icon=$(python3 "$probe" tray-icon "$pid" "$wait_limit") || fail "no icon in the tray"
shown() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort; }
end=$((SECONDS + wait_limit))
while [ "$SECONDS" -lt "$end" ]; do
  before=$(shown)
  xdotool mousemove $icon click 1
  menu=
  round_end=$((SECONDS + wait_limit / 6 + 1))
  while [ -z "$menu" ] && [ "$SECONDS" -lt "$round_end" ]; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
    menu=$(comm -13 <(echo "$before") <(shown) | head -n1)
  done
  kill -0 "$pid" 2>/dev/null || break
  [ -n "$menu" ] || continue
  eval "$(xdotool getwindowgeometry --shell "$menu")"
  # Below its last item the menu has a frame of under 12 px; the item itself
  # is over 24 px high.
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 20)) click 1
  while kill -0 "$pid" 2>/dev/null && shown | grep -qx "$menu" && [ "$SECONDS" -lt "$end" ]; do
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null || break
done
# The program may still be ending when the menu has gone: its end is
# waited for here.
wait_exit
[ -n "$code" ] || fail "still running"
kill "$tray_pid" 2>/dev/null
echo "exited $code"
INNER
)
run_in_x_server "$inner" "$desktop"
