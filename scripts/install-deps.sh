#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the application and the tests need.
# Running it again is harmless: packages already present are skipped by apt.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libjson-c-dev libhttp-parser-dev libzmq3-dev
  libglfw3-dev libegl-dev libgl-dev libegl1-mesa-dev libgl1-mesa-dri libglx-mesa0
  libx11-dev libxrandr-dev libxext-dev libxtst-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libx264-dev
  libfreetype-dev libharfbuzz-dev libfontconfig-dev fonts-dejavu-core
  libicu-dev hwdata
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-utils x11-apps imagemagick ffmpeg
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
