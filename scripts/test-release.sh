#!/usr/bin/env bash
# Makes a release with a throwaway signing key and checks its packages: the
# archive verifies against its .minisig and the manifest, the manifest names
# this target and the archive's address, the archive and the Debian package
# hold the same release executable (without test hooks), and the Debian
# package holds the entry and icons and declares its dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "test-release: $*" >&2
  exit 1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
PENWICK_SIGNING_KEY="$work/release.key" PENWICK_RELEASE_URL="https://releases.invalid/quillnest/" \
  PENWICK_RELEASE_NOTES="Notes with \"quotes\"" scripts/release.sh "$work/out"

out="$work/out"
archive="$(find "$out" -name 'penwick-*-linux-*.tar.gz' -print -quit)"
deb="$(find "$out" -name 'penwick_*.deb' -print -quit)"
[[ -f "$archive" && -f "$archive.minisig" && -f "$out/latest.json" && -f "$deb" ]] || fail "a package is missing"

minisign -V -q -p "$work/release.pub" -m "$archive" -x "$archive.minisig" || fail "the archive does not verify"
ARCHIVE="$archive" python3 - "$out/latest.json" <<'CHECK' || fail "latest.json does not describe the archive"
import base64, json, os, sys
archive = os.environ["ARCHIVE"]
manifest = json.load(open(sys.argv[1]))
name = os.path.basename(archive)
target = name[len("penwick-" + manifest["version"] + "-"):-len(".tar.gz")]
entry = manifest["platforms"][target]
assert entry["url"] == "https://releases.invalid/quillnest/" + name, entry["url"]
assert base64.b64decode(entry["signature"]) == open(archive + ".minisig", "rb").read()
assert manifest["notes"] == 'Notes with "quotes"'
assert manifest["pub_date"].endswith("Z")
CHECK

mkdir "$work/archive" "$work/deb"
tar -xzf "$archive" -C "$work/archive"
for file in penwick install.sh data/com.penwick.desktop.desktop data/icons/hicolor/256x256/apps/com.penwick.desktop.png \
  data/icons/hicolor/scalable/apps/com.penwick.desktop.svg scripts/install-desktop-entry.sh; do
  [[ -e "$work/archive/quillnest/$file" ]] || fail "the archive has no quillnest/$file"
done
dpkg-deb -x "$deb" "$work/deb"
for file in usr/bin/penwick usr/share/applications/com.penwick.desktop.desktop \
  usr/share/icons/hicolor/scalable/apps/com.penwick.desktop.svg usr/share/icons/hicolor/256x256/apps/com.penwick.desktop.png \
  usr/share/icons/hicolor/16x16/apps/com.penwick.desktop.png; do
  [[ -e "$work/deb/$file" ]] || fail "the Debian package has no /$file"
done
cmp -s "$work/archive/quillnest/penwick" "$work/deb/usr/bin/penwick" || fail "the two packages hold different executables"
if grep -qa PENWICK_TEST_ "$work/deb/usr/bin/penwick"; then fail "the release executable has test hooks"; fi
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libwebkit2gtk-4.1 libgtk-3 libsqlite3 libcurl libsodium libarchive libyaml-0-2; do
  [[ "$depends" == *"$library"* ]] || fail "the Debian package does not depend on $library: $depends"
done
echo "test-release: the packages are complete and signed"
