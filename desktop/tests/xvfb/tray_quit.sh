#!/usr/bin/env bash
# Starts the desktop under a real X server (Xvfb) beside a tray host
# (trayer), opens the tray icon's menu with a click, chooses its last item
# (Quit) with the keyboard and checks that the program ends with 0. What the
# offscreen platform cannot show: the icon really lands in a tray, its menu
# opens, and a click on it reaches the application through the poll.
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
# A 40 × 32 tray in the top right corner: the one icon sits in its middle.
trayer --edge top --align right --widthtype pixel --width 40 --heighttype pixel --height 32 \
  --SetDockType true >"$HOME/trayer.out" 2>&1 &
tray_pid=$!
for _ in $(seq 100); do
  xdotool search --pid "$tray_pid" >/dev/null 2>&1 && break
  sleep 0.1
done
start_desktop "$desktop"
if [ -z "$win" ]; then
  echo "no window"; kill "$pid" "$tray_pid" 2>/dev/null; wait "$pid" 2>/dev/null; exit 0
fi
# The icon's menu: a click, then, once the menu is shown (a window of the
# program's that was not shown before the click), its last item by the
# keyboard. A loaded machine may embed the icon or map the menu late: a round
# whose click showed no menu within 3 s clicks again; keys go only to a shown
# menu, and a click never lands on a menu still on its way.
for _ in $(seq 20); do
  before=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort)
  xdotool mousemove 1260 16 click 1
  menu=
  for _ in $(seq 30); do
    menu=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort) | head -n1)
    [ -n "$menu" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$menu" ] && xdotool key Up Return
  for _ in $(seq 50); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"; code=$?; kill "$tray_pid" 2>/dev/null; echo "exited $code"; exit 0
    fi
    [ -n "$menu" ] || break
    sleep 0.1
  done
done
echo "still running"
kill "$pid" "$tray_pid" 2>/dev/null
wait "$pid" 2>/dev/null
INNER
)
run_in_x_server "$inner" "$desktop"
