# What the X server checks share; sourced by them, and inside the X server by
# the part of a check that runs there.
xvfb_lib="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"

# Skips the check (77) when one of the named tools is missing.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
}

# A HOME of the run's own, removed at its end, and an engine ($1) whose
# address the desktop probes is a free port of this run's own.
prepare_run() {
  local engine=$1 port
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  export HOME=$home
  unset XDG_RUNTIME_DIR
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$engine" config set serve-port "$port" >/dev/null || { echo "could not set the engine port"; exit 1; }
}

# Inside the X server: starts the desktop ($1), its output going to
# $HOME/desktop.out, and waits up to 20 s for its window. Sets pid, and win
# (empty when no window showed before the program ended or the time ran out).
start_desktop() {
  "$1" >"$HOME/desktop.out" 2>&1 &
  pid=$!
  win=
  for _ in $(seq 200); do
    win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1)
    [ -n "$win" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
}

# Runs the script $1 in a new X server with the desktop ($2) and this file
# as its arguments. Passes when the script's last line is "exited 0"; shows
# the desktop's output and fails otherwise.
run_in_x_server() {
  local inner=$1 desktop=$2 result n="" xvfb
  # The server picks a free display itself and writes its number when it is
  # ready (-displayfd): checks started at once never race for one number, as
  # the guesses of `xvfb-run -a` can.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$home/display" 2>"$home/xvfb.out" &
  xvfb=$!
  for _ in $(seq 200); do
    if [ -s "$home/display" ] && [ -z "$(tail -c1 "$home/display")" ]; then
      n=$(tr -dc '0-9' <"$home/display")
      break
    fi
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$n" ]; then
    kill "$xvfb" 2>/dev/null
    echo "the X server did not start"
    cat "$home/xvfb.out"
    exit 1
  fi
  result=$(DISPLAY=":$n" bash -c "$inner" inner "$desktop" "$xvfb_lib" 2>&1 | tail -n1)
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  echo "$result"
  if [ "$result" != "exited 0" ]; then
    echo "--- desktop output"
    cat "$home/desktop.out" 2>/dev/null
    exit 1
  fi
}
