# Runs a program on the user's display, or on a private Xvfb server when there
# is none, and tells the user where that is and how to look at it: a window on
# an invisible server is otherwise a silent terminal.
# Usage (after sourcing): run_on_a_display <program> [args...]

run_on_a_display() {
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
    "$@"
    return
  fi
  command -v Xvfb >/dev/null || { echo "No display, and Xvfb is not installed (scripts/setup.sh installs it)." >&2; return 1; }
  local numfile xvfb n=""
  numfile=$(mktemp)
  # -displayfd: the server picks a free display itself and writes its number.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$numfile" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do
    n=$(tr -dc '0-9' <"$numfile")
    [ -n "$n" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$numfile"
  if [ -z "$n" ]; then
    kill "$xvfb" 2>/dev/null || true
    echo "No display, and Xvfb did not start." >&2
    return 1
  fi
  trap 'kill "$xvfb" 2>/dev/null || true' EXIT INT TERM
  echo "No display found: the window runs on a virtual X display :$n (1280x800)."
  echo "To see it, take a screenshot from another terminal:"
  echo "  DISPLAY=:$n import -window root shot.png"
  echo "Stop with Ctrl+C here (or Ctrl+Q in the window)."
  local rc=0
  DISPLAY=":$n" "$@" || rc=$?
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  trap - EXIT INT TERM
  return "$rc"
}
