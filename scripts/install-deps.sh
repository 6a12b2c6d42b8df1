#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: a machine that already has them only pays for the check.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev xz-utils
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev libsodium-dev librust-blake3-dev
  libglfw3-dev libgl-dev libfreetype-dev libstb-dev fonts-dejavu-core fonts-noto-color-emoji
  libpulse-dev libopus-dev libwebrtc-audio-processing-dev libspeexdsp-dev libopenh264-dev libyuv-dev
  libx11-dev libxext-dev nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libcpp-httplib-dev
  libqrcodegencpp-dev libwebp-dev libgif-dev libldns-dev libicu-dev libxrandr-dev libxfixes-dev
  libxdamage-dev libxcomposite-dev libxss-dev libxtst-dev libxi-dev libharfbuzz-dev libsystemd-dev libv4l-dev libva-dev
  xvfb xauth libgl1-mesa-dri libglx-mesa0 x11-utils imagemagick pulseaudio pulseaudio-utils sox espeak-ng
  b3sum argon2 libargon2-dev zbar-tools zenity xdg-utils desktop-file-utils xdotool xclip faketime dbus-daemon dbus-bin attr
  iproute2 nftables clang libclang-rt-14-dev libtorrent-rasterbar-dev
  fonts-inter fonts-inter-variable fonts-noto-cjk python3-fonttools python3-brotli
)
# npm comes with some Node.js builds; Debian's own package conflicts with those.
command -v npm >/dev/null || PACKAGES+=(npm)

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

# Dear ImGui is compiled from Debian's source package with 32-bit characters
# (the packaged library has 16-bit ones). The source lands in third_party/,
# which is git-ignored; the system's apt configuration is left untouched.
IMGUI_DIR=third_party/imgui-src
IMGUI_TAR=imgui_1.86+ds.orig.tar.xz
IMGUI_SHA=0dace0e8e57d298eb6e93af12dc19420cb96330832f6495c733b90aeeef11f64
if [ ! -f "$IMGUI_DIR/imgui.cpp" ]; then
  S=$(mktemp -d)
  MIRROR=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  mkdir -p "$S/lists/partial" "$S/parts"
  echo "deb-src $MIRROR bookworm main" >"$S/src.list"
  O=(-o "Dir::Etc::SourceList=$S/src.list" -o "Dir::Etc::SourceParts=$S/parts" -o "Dir::State::Lists=$S/lists")
  apt-get "${O[@]}" update >/dev/null
  (cd "$S" && apt-get "${O[@]}" source --download-only imgui >/dev/null)
  (cd "$S" && echo "$IMGUI_SHA  $IMGUI_TAR" | sha256sum -c --quiet)
  mkdir -p "$IMGUI_DIR"
  tar xf "$S/$IMGUI_TAR" -C "$IMGUI_DIR" --strip-components=1
  rm -rf "$S"
fi

# The display fonts come from their npm packages, pinned with their integrity
# hashes in app/fonts/package-lock.json; npm ci refuses any other bytes.
FONTS_DIR=third_party/npm-fonts
if ! cmp -s app/fonts/package-lock.json "$FONTS_DIR/installed.lock"; then
  rm -rf "$FONTS_DIR"
  mkdir -p "$FONTS_DIR"
  cp app/fonts/package.json app/fonts/package-lock.json "$FONTS_DIR/"
  (cd "$FONTS_DIR" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
  # Written last: an interrupted install is redone next time.
  cp app/fonts/package-lock.json "$FONTS_DIR/installed.lock"
fi
