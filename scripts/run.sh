#!/usr/bin/env bash
# Sets up, builds and starts the desktop application with the stand-in engine
# next to it; under Xvfb when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BIN="${BUILD_DIR:-build}/bin/quorvex-desktop"
. scripts/lib/display.sh
run_on_a_display "$BIN" "$@"
