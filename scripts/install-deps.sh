#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: a machine that already has them only pays for the check.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev xz-utils
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev libsodium-dev librust-blake3-dev
  libglfw3-dev libgl-dev libfreetype-dev libstb-dev fonts-dejavu-core fonts-noto-color-emoji
  libpulse-dev libopus-dev libwebrtc-audio-processing-dev libspeexdsp-dev libopenh264-dev libyuv-dev
  libx11-dev libxext-dev nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libcpp-httplib-dev
  libqrcodegencpp-dev libwebp-dev libgif-dev libldns-dev libicu-dev libxrandr-dev libxfixes-dev
  libxdamage-dev libxcomposite-dev libxss-dev libxtst-dev libsystemd-dev libv4l-dev libva-dev
  xvfb xauth libgl1-mesa-dri libglx-mesa0 x11-utils imagemagick pulseaudio pulseaudio-utils sox
  b3sum argon2 libargon2-dev zbar-tools zenity xdg-utils xdotool xclip dbus-daemon dbus-bin attr
  iproute2 nftables clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
fi
