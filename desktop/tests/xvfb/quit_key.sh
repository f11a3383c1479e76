#!/usr/bin/env bash
# Starts the desktop under a real X server (Xvfb), presses Ctrl+Q in its
# window and checks that the program ends by itself. Offscreen tests cannot
# show an ambiguous shortcut: only a real X server binds the platform's Quit
# key. Skips (77) without Xvfb, xdotool or python3.
# Usage: quit_key.sh <quorvex-desktop> <quorvex>
set -uo pipefail
desktop=$1
engine=$2
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_tools Xvfb xdotool python3
prepare_run "$engine"

# Inside the X server: start, wait for the window, focus it, press the key,
# wait for the exit. Prints the outcome for the check below.
inner=$(cat <<'INNER'
desktop=$1
. "$2"
start_desktop "$desktop"
if [ -z "$win" ]; then
  echo "no window"; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; exit 0
fi
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+q
wait_exit
if [ -n "$code" ]; then echo "exited $code"; exit 0; fi
echo "still running"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
INNER
)
run_in_x_server "$inner" "$desktop"
