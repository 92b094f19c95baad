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
# A test build takes its update server and key from the environment: no menu
# or log-on entry may start one.
if grep -qa PENWICK_TEST_UPDATE_ "$binary"; then
  echo "$0: $1 is a test build (built by scripts/build.sh or scripts/test.sh); install a user's build," \
    "such as the one scripts/run.sh makes" >&2
  exit 2
fi
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
[[ "$data_home" == /* ]] || data_home="$HOME/.local/share"

applications="$data_home/applications"
icons="$data_home/icons/hicolor"

# Exec takes the absolute path, written by the rules of the app's own writer
# of its log-on entry (quote_exec_argument, src/platform/autostart_linux.cpp):
# a path with a reserved character is quoted, with '"', '`', '$' and '\'
# escaped inside the quotes; then every backslash is doubled (the value is an
# escaped string) and '%' is doubled. Control characters are refused there and
# here: a desktop entry's value is one line.
if [[ "$binary" =~ [[:cntrl:]] ]]; then
  printf '%s: the path %q contains control characters, which a desktop entry cannot hold\n' "$0" "$binary" >&2
  exit 2
fi
backslash='\'
reserved=" \"'\\><~|&;\$*?#()\`"
exec_value="$binary"
for ((i = 0; i < ${#reserved}; i++)); do
  if [[ "$binary" == *"${reserved:i:1}"* ]]; then
    exec_value="${exec_value//"$backslash"/"$backslash$backslash"}"
    for special in '"' '`' '$'; do exec_value="${exec_value//"$special"/"$backslash$special"}"; done
    exec_value="\"$exec_value\""
    break
  fi
done
exec_value="${exec_value//"$backslash"/"$backslash$backslash"}"
exec_value="${exec_value//%/%%}"

mkdir -p "$applications"
entry="$applications/com.penwick.desktop.desktop"
while IFS= read -r line; do
  if [[ "$line" == Exec=* ]]; then
    printf 'Exec=%s\n' "$exec_value"
  else
    printf '%s\n' "$line"
  fi
done <"$source_dir/data/com.penwick.desktop.desktop" >"$entry.tmp"
mv "$entry.tmp" "$entry"

# The icon at every size it comes in, and scalable: sharp at any scale factor.
for icon in "$source_dir"/data/icons/hicolor/*/apps/com.penwick.desktop.*; do
  install -D -m 0644 "$icon" "$icons/${icon#"$source_dir/data/icons/hicolor/"}"
done

# Refresh the caches where the tools exist; menus also notice on their own.
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$applications" || true; fi
if command -v gtk-update-icon-cache >/dev/null && [[ -f "$icons/index.theme" ]]; then
  gtk-update-icon-cache -q -t "$icons" || true
fi
echo "Installed the Quillnest menu entry: $entry"
