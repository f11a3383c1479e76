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

# Starts an X server on a display of this run's own; sets n (its number) and
# xvfb (its process), or leaves n empty. Each server gets a number named on
# its command line, which it locks before it opens a socket: a server that
# finds the number taken ends without touching the one that has it. (With
# -displayfd the servers of checks started together each try the numbers
# from 0 up; once a check's desktop was turned away by the server on :0 that
# had just answered its probe, for reasons not found.) The numbers are drawn
# from far above the ones desktops and other servers take first, and each is
# held by a lock of these checks for as long as this run's server lives, so
# two checks started at once never pick the same one, nor one whose server
# is still ending.
start_x_server() {
  local attempt lock
  n=""
  xvfb=""
  for attempt in $(seq 1 20); do
    local candidate=$((200 + RANDOM % 700))
    [ -e "/tmp/.X$candidate-lock" ] || [ -e "/tmp/.X11-unix/X$candidate" ] && continue
    lock="/tmp/.quorvex-checks-x$candidate.lock"
    exec 9>>"$lock" || continue
    if ! flock -n 9; then
      exec 9>&-
      continue
    fi
    Xvfb ":$candidate" -screen 0 1280x800x24 -nolisten tcp 9>&- 2>"$home/xvfb.out" &
    xvfb=$!
    local end=$((SECONDS + wait_limit))
    while [ "$SECONDS" -lt "$end" ] && kill -0 "$xvfb" 2>/dev/null; do
      if DISPLAY=":$candidate" python3 "$probe" answers 2>/dev/null; then
        n=$candidate
        return
      fi
      sleep 0.1
    done
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=""
    exec 9>&-
  done
}

# Ends the server start_x_server started and lets its number go.
stop_x_server() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  xvfb=""
  exec 9>&-
}

# Runs the script $1 in a new X server with the desktop ($2) and this file
# as its arguments. Passes when the script's last line is "exited 0"; shows
# the desktop's output and fails otherwise.
run_in_x_server() {
  local inner=$1 desktop=$2 result attempt
  # A desktop that could not reach a server which had answered the probe
  # says nothing of the desktop: the run is made once more on a new server.
  for attempt in 1 2; do
    start_x_server
    if [ -z "$n" ]; then
      echo "the X server did not start"
      cat "$home/xvfb.out"
      exit 1
    fi
    : >"$home/desktop.out"
    result=$(DISPLAY=":$n" bash -c "$inner" inner "$desktop" "$xvfb_lib" 9>&- 2>&1 | tail -n1)
    stop_x_server
    [ "$result" = "exited 0" ] && break
    grep -q "could not connect to display" "$home/desktop.out" 2>/dev/null || break
    echo "the X server on :$n turned the desktop away; again on a new one"
  done
  echo "$result"
  if [ "$result" != "exited 0" ]; then
    echo "--- desktop output"
    cat "$home/desktop.out" 2>/dev/null
    exit 1
  fi
}
