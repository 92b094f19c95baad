#!/usr/bin/env bash
# Installs what building and testing Quillnest needs on Debian 12, once:
# missing apt packages (as root, or through sudo) and the page's npm packages.
# Safe to run again; it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git
  libsqlite3-dev nlohmann-json3-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev minisign openssl
  libgtest-dev googletest
  clang libclang-rt-14-dev
  webkit2gtk-driver xvfb xauth xdotool x11-utils dbus dbus-x11 libglib2.0-bin python3 weston
  libyaml-dev syncthing
  lintian appstream desktop-file-utils man-db
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null 2>&1; then
  echo "setup: Node.js 20.19 or newer is required to build the page (https://nodejs.org)." >&2
  exit 1
fi
node_ok=$(node -e 'const [a,b]=process.versions.node.split(".").map(Number);console.log(a>20||(a===20&&b>=19)?1:0)')
if [ "$node_ok" != 1 ]; then
  echo "setup: Node.js 20.19 or newer is required to build the page; found $(node --version)." >&2
  exit 1
fi

# npm packages, only when the lock file changed since the last install.
for project in ui e2e; do
  [ -f "$project/package-lock.json" ] || continue
  stamp="$project/node_modules/.penwick-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$project/package-lock.json" "$stamp"; then
    (cd "$project" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$project/package-lock.json" "$stamp"
  fi
done
