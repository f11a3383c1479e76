#!/usr/bin/env bash
# Starts the desktop under a real X server (Xvfb), presses Ctrl+Q in its
# window and checks that the program ends by itself. Offscreen tests cannot
# show an ambiguous shortcut: only a real X server binds the platform's Quit
# key. Skips (77) without xvfb-run, xdotool or python3.
# Usage: quit_key.sh <quorvex-desktop> <quorvex>
set -uo pipefail
desktop=$1
engine=$2
for tool in xvfb-run xdotool python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
unset XDG_RUNTIME_DIR
# The engine address the desktop probes is a free port of this run's own.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$engine" config set serve-port "$port" >/dev/null || { echo "could not set the engine port"; exit 1; }

# Inside the X server: start, wait for the window, focus it, press the key,
# wait for the exit. Prints the outcome for the check below.
inner=$(cat <<'INNER'
desktop=$1
"$desktop" >"$HOME/desktop.out" 2>&1 &
pid=$!
win=
for _ in $(seq 200); do
  win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1)
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$win" ]; then
  echo "no window"; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; exit 0
fi
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 100); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"; echo "exited $?"; exit 0
  fi
  sleep 0.1
done
echo "still running"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
INNER
)
result=$(xvfb-run -a -s '-screen 0 1280x800x24' bash -c "$inner" inner "$desktop" 2>&1 | tail -n1)
echo "$result"
if [ "$result" != "exited 0" ]; then
  echo "--- desktop output"
  cat "$home/desktop.out" 2>/dev/null
  exit 1
fi
