#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the app need.
# Runs `apt-get update` only when something is missing.
set -euo pipefail
PKGS=(
  cmake g++ pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-translations-l10n qcoro-qt6-dev libgl-dev libxcb1-dev
  libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev libspdlog-dev libfmt-dev
  libsqlite3-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libssl-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk fonts-noto-color-emoji xvfb xauth xdotool trayer imagemagick b3sum ffmpeg sqlite3 ccache
  # outside readers of what the app writes: a WebVTT parser, the desktop-entry
  # validator and the zip tester
  python3-webvtt desktop-file-utils unzip
  # a private bus for the file chooser portal's tests
  dbus-daemon
  # decimal-comma locales (de_DE.UTF-8) for the tests of number texts
  locales-all
)
missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
