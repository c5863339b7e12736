#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing NAM Tonquader need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  juce-modules-source libeigen3-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libflac-dev libvorbis-dev libogg-dev
  libasound2-dev libjack-jackd2-dev jackd2
  libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev libpng-dev libjpeg-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libxtst-dev
  xvfb xauth procps
  guitarix-common
  libsecret-1-dev libwebp-dev gnome-keyring dbus-daemon
  mda-lv2 swh-lv2 zam-plugins lv2-dev
  fonts-dejavu-core fonts-droid-fallback fonts-noto-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
