#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (when missing) and
# makes sure an X server answers on display :0.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libglfw3-dev libglew-dev libassimp-dev libtiff-dev
          zlib1g-dev libgtest-dev libbenchmark-dev xvfb xauth x11-utils libgl1-mesa-dri
          python3-tifffile libtiff-tools netpbm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The program draws on display :0; start a virtual one when none answers.
if ! xdpyinfo -display :0 >/dev/null 2>&1; then
  echo "Starting Xvfb on :0"
  (Xvfb :0 -screen 0 1280x1024x24 -nolisten tcp >/tmp/skiascan-xvfb.log 2>&1 &)
  for _ in $(seq 1 50); do
    xdpyinfo -display :0 >/dev/null 2>&1 && break
    sleep 0.2
  done
  xdpyinfo -display :0 >/dev/null 2>&1 || { echo "Xvfb did not start on :0" >&2; exit 1; }
fi
