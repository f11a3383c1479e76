#!/usr/bin/env bash
# "System tray only" under a real X server beside a tray host (trayer): with
# the switch on, the window carries the skip-taskbar state the window manager
# reads (_NET_WM_STATE_SKIP_TASKBAR); with the switch off it does not. What the
# offscreen platform cannot show: the X11 window's own state.
#
# Nothing is left to timing: the desktop starts only once the tray owns its
# selection (a desktop started before finds no tray and rightly keeps its
# taskbar entry: that race made this check flaky). With the switch on the
# check waits for the state to appear; with it off nothing ever adds the
# state, so one look at the mapped window is enough.
# When SHOTS names a folder, pictures of the tray on a light and on a dark
# panel go there.
# Skips (77) without Xvfb, xdotool, trayer, xprop or python3.
# Usage: skip_taskbar.sh <quorvex-desktop> <quorvex>
set -uo pipefail
desktop=$1
engine=$2
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools Xvfb xdotool trayer xprop python3
prepare_run "$engine"
export SHOTS=${SHOTS:-}

inner=$(cat <<'INNER'
desktop=$1
. "$2"
prefs="$HOME/.quorvex/profiles/default/desktop.toml"
mkdir -p "$(dirname "$prefs")"
skips() { xprop -id "$win" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_SKIP_TASKBAR; }
fail() { echo "$1"; kill "$pid" "$tray_pid" 2>/dev/null; wait "$pid" 2>/dev/null; exit 0; }
for round in on off; do
  case $round in
    on) tint=0xF2F2F2; echo "hide_dock_icon = true" >"$prefs" ;;
    off) tint=0x202024; echo "hide_dock_icon = false" >"$prefs" ;;
  esac
  # A 40 × 32 tray in the top right corner, on a light panel, then a dark one.
  trayer --edge top --align right --widthtype pixel --width 40 --heighttype pixel --height 32 \
    --SetDockType true --transparent true --alpha 0 --tint "$tint" >"$HOME/trayer.out" 2>&1 &
  tray_pid=$!
  python3 "$probe" tray-owned "$wait_limit" || fail "the tray host never owned the tray ($round)"
  start_desktop "$desktop"
  [ -n "$win" ] || fail "no window ($round)"
  if [ "$round" = on ]; then
    end=$((SECONDS + wait_limit))
    until skips || [ "$SECONDS" -ge "$end" ]; do sleep 0.1; done
    skips || fail "the window keeps its taskbar entry"
  fi
  if [ "$round" = off ]; then skips && fail "the window skips the taskbar with the switch off"; fi
  if [ -n "$SHOTS" ]; then
    import -window root -crop 40x32+1240+0 "$SHOTS/tray-icon-$round.png" 2>/dev/null
  fi
  kill "$pid" "$tray_pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  wait "$tray_pid" 2>/dev/null
done
echo "exited 0"
INNER
)
run_in_x_server "$inner" "$desktop"
