#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev-tools
  qt6-svg-dev qt6-multimedia-dev qt6-websockets-dev qt6-serialport-dev
  qt6-charts-dev qt6-scxml-dev qt6-httpserver-dev
  libqt6opengl6-dev libgl-dev libglu1-mesa-dev qt6-qpa-plugins
  libsdl2-dev
  libopencv-core-dev libopencv-imgcodecs-dev libopencv-videoio-dev
  libsass-dev zlib1g-dev libqrencode-dev libeigen3-dev libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-dejavu-core fonts-roboto-unhinted
  curl zbar-tools chromium
)

# check-deps.sh reads the list from here.
if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
