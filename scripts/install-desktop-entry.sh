#!/usr/bin/env bash
# Installs Quillnest's menu entry and icon for the current user, so the app
# appears in the application menu and its window matches the entry.
#
#   scripts/install-desktop-entry.sh path/to/penwick
#
# Safe to run again: it overwrites its own files.
set -euo pipefail

if [[ $# -ne 1 || ! -x "$1" ]]; then
  echo "usage: $0 path/to/penwick (the built executable)" >&2
  exit 2
fi
binary="$(realpath "$1")"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
[[ "$data_home" == /* ]] || data_home="$HOME/.local/share"

applications="$data_home/applications"
icons="$data_home/icons/hicolor"
mkdir -p "$applications" "$icons/scalable/apps" "$icons/256x256/apps"

# Exec takes the absolute path, quoted by the desktop entry rules when needed.
exec_value="$binary"
if [[ "$binary" =~ [[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`] ]]; then
  escaped="$(printf '%s' "$binary" | sed -e 's/[\\"`$]/\\\\&/g')"
  exec_value="\"$escaped\""
fi
exec_value="${exec_value//%/%%}"

entry="$applications/com.penwick.desktop.desktop"
while IFS= read -r line; do
  if [[ "$line" == Exec=* ]]; then
    printf 'Exec=%s\n' "$exec_value"
  else
    printf '%s\n' "$line"
  fi
done <"$source_dir/data/com.penwick.desktop.desktop" >"$entry.tmp"
mv "$entry.tmp" "$entry"

install -m 0644 "$source_dir/data/icons/com.penwick.desktop.svg" "$icons/scalable/apps/com.penwick.desktop.svg"
install -m 0644 "$source_dir/data/icons/com.penwick.desktop.png" "$icons/256x256/apps/com.penwick.desktop.png"

# Refresh the caches where the tools exist; menus also notice on their own.
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$applications" || true; fi
if command -v gtk-update-icon-cache >/dev/null && [[ -f "$icons/index.theme" ]]; then
  gtk-update-icon-cache -q -t "$icons" || true
fi
echo "Installed the Quillnest menu entry: $entry"
