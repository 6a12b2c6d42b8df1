#!/usr/bin/env bash
# Installs Tolvenar for the current user: the executable into the install
# folder, a Programs entry and, when the desktop folder exists, a shortcut.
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
