# What the X server checks share; sourced by them, and inside the X server by
# the part of a check that runs there.
xvfb_lib="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"

# How long a check waits for what it needs to see before it gives up. Every
# wait ends as soon as its condition holds; the limit only bounds a failure,
# and is as long under a sanitizer's slowdown (QV_TEST_WAIT_SCALE) as the
# suite's own waits.
wait_limit=$(awk -v s="${QV_TEST_WAIT_SCALE:-1}" 'BEGIN { printf "%d", 60 * (s > 0 ? s : 1) }')
probe="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/x11_probe.py"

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
# $HOME/desktop.out, and waits for its window. Sets pid, and win (empty when
# no window showed before the program ended or the wait limit passed).
start_desktop() {
  "$1" >"$HOME/desktop.out" 2>&1 &
  pid=$!
  win=
  local end=$((SECONDS + wait_limit))
  while [ "$SECONDS" -lt "$end" ]; do
    win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1)
    [ -n "$win" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
}

# Waits until the program $pid has ended (or the wait limit passed); sets
# code to its exit status, empty while it still runs.
wait_exit() {
  local end=$((SECONDS + wait_limit))
  code=
  while [ "$SECONDS" -lt "$end" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"; code=$?; return
    fi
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
  # the guesses of `xvfb-run -a` can. A server that said it was ready on a
  # number another one was just leaving can still turn connections away:
  # such a server is replaced, up to three times.
  local attempt
  for attempt in 1 2 3; do
    n=""
    : >"$home/display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$home/display" 2>"$home/xvfb.out" &
    xvfb=$!
    local end=$((SECONDS + wait_limit))
    while [ "$SECONDS" -lt "$end" ]; do
      if [ -s "$home/display" ] && [ -z "$(tail -c1 "$home/display")" ]; then
        n=$(tr -dc '0-9' <"$home/display")
        break
      fi
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.1
    done
    if [ -n "$n" ] && DISPLAY=":$n" python3 "$(dirname "$xvfb_lib")/x11_probe.py" answers 2>/dev/null; then
      break
    fi
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    n=""
  done
  if [ -z "$n" ]; then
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
