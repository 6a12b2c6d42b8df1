#!/usr/bin/env bash
# Installs Tolvenar for the current user: the executable into the install
# folder, its icon into the icon theme, a Programs entry and, when the
# desktop folder exists, a shortcut.
# It registers nothing: the program's first start does that.
# Usage: scripts/install-user.sh <built tolvenar>
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 <built tolvenar>" >&2
  exit 2
fi
source_exe=$1

if [[ "${XDG_DATA_HOME:-}" == /* ]]; then
  data_home=$XDG_DATA_HOME
elif [[ "${HOME:-}" == /* ]]; then
  data_home=$HOME/.local/share
else
  echo "neither XDG_DATA_HOME nor HOME is an absolute path" >&2
  exit 1
fi
install_dir=$data_home/Tolvenar
target=$install_dir/tolvenar

mkdir -p "$install_dir"
# A temporary file in the same folder, renamed over the target: a running
# copy keeps its file, and the name never holds a half-copied program.
tmp=$(mktemp "$install_dir/.tolvenar-instalar-XXXXXX")
trap 'rm -f "$tmp"' EXIT
cp -- "$source_exe" "$tmp"
chmod 0755 "$tmp"
mv -f -- "$tmp" "$target"
trap - EXIT

# The program's icon in the hicolor theme: drawn as the window's icon is (a
# rounded square with three bars), scalable, and as pictures at the sizes
# panels and menus ask for where ImageMagick can draw them.
icons=$data_home/icons/hicolor
mkdir -p "$icons/scalable/apps"
cat >"$icons/scalable/apps/tolvenar.svg" <<'ICON'
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect x="-0.5" y="-0.5" width="65" height="65" rx="14.5" fill="#1c1e24"/>
  <rect x="14.5" y="22.5" width="9" height="19" rx="4.5" fill="#3dd68c"/>
  <rect x="27.5" y="14.5" width="9" height="35" rx="4.5" fill="#3dd68c"/>
  <rect x="40.5" y="19.5" width="9" height="25" rx="4.5" fill="#3dd68c"/>
</svg>
ICON
if command -v convert >/dev/null; then
  for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$icons/${size}x${size}/apps"
    convert -size 256x256 xc:none -fill '#1c1e24' -draw 'roundrectangle 0,0 255,255 58,58' \
      -fill '#3dd68c' -draw 'roundrectangle 58,90 94,166 18,18' -draw 'roundrectangle 110,58 146,198 18,18' \
      -draw 'roundrectangle 162,78 198,178 18,18' -resize "${size}x${size}" \
      "PNG32:$icons/${size}x${size}/apps/tolvenar.png" 2>/dev/null || rm -f "$icons/${size}x${size}/apps/tolvenar.png"
  done
fi

# The Exec key's quoting: inside double quotes ", `, $ and \ take a
# backslash; the entry's string rule then doubles every backslash, and % is
# doubled for Exec.
exec_quoted() {
  local s=$1 out=""
  local i c
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case $c in
      '"' | '`' | '$') out+='\\'"$c" ;;
      '\') out+='\\\\' ;;
      '%') out+='%%' ;;
      *) out+=$c ;;
    esac
  done
  printf '"%s"' "$out"
}

write_entry() {
  local path=$1
  mkdir -p "$(dirname "$path")"
  local tmp_entry
  tmp_entry=$(mktemp "$(dirname "$path")/.tolvenar-XXXXXX")
  cat >"$tmp_entry" <<ENTRY
[Desktop Entry]
Type=Application
Name=Tolvenar
Comment=Calls and screen sharing with your friends. No accounts.
Exec=$(exec_quoted "$target")
Icon=tolvenar
Terminal=false
Categories=Network;InstantMessaging;
ENTRY
  chmod 0644 "$tmp_entry"
  mv -f -- "$tmp_entry" "$path"
}

write_entry "$data_home/applications/tolvenar.desktop"

if [[ "${XDG_DESKTOP_DIR:-}" == /* ]]; then
  desktop=$XDG_DESKTOP_DIR
else
  desktop=${HOME:-}/Desktop
fi
if [ -d "$desktop" ]; then
  write_entry "$desktop/tolvenar.desktop"
  chmod 0755 "$desktop/tolvenar.desktop"
fi

echo "Tolvenar is installed in $install_dir"
