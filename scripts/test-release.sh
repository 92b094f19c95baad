#!/usr/bin/env bash
# Makes a release with a throwaway signing key and checks its packages: the
# archive verifies against its .minisig and the manifest, the manifest names
# this target and the archive's address, the archive and the Debian package
# hold the same release programs, penwick and penwick-cli (without test
# hooks), and the Debian package holds the entry, icons, metainfo, manual
# pages, completion, copyright and changelog, declares its dependencies and
# passes lintian, appstreamcli and desktop-file-validate. That an installed
# copy of the archive updates both programs together (and rolls both back) is
# checked by the updater's tests: tests/updater and e2e/tests/update.test.js.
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
for file in penwick penwick-cli install.sh data/com.penwick.desktop.desktop data/icons/hicolor/256x256/apps/com.penwick.desktop.png \
  data/icons/hicolor/scalable/apps/com.penwick.desktop.svg scripts/install-desktop-entry.sh; do
  [[ -e "$work/archive/quillnest/$file" ]] || fail "the archive has no quillnest/$file"
done
dpkg-deb -x "$deb" "$work/deb"
for file in usr/bin/penwick usr/bin/penwick-cli usr/share/applications/com.penwick.desktop.desktop \
  usr/share/metainfo/com.penwick.desktop.metainfo.xml usr/share/man/man1/penwick.1.gz \
  usr/share/man/man1/penwick-cli.1.gz usr/share/bash-completion/completions/penwick-cli \
  usr/share/doc/penwick/copyright usr/share/doc/penwick/changelog.gz \
  usr/share/icons/hicolor/scalable/apps/com.penwick.desktop.svg usr/share/icons/hicolor/256x256/apps/com.penwick.desktop.png \
  usr/share/icons/hicolor/16x16/apps/com.penwick.desktop.png; do
  [[ -e "$work/deb/$file" ]] || fail "the Debian package has no /$file"
done
for program in penwick penwick-cli; do
  cmp -s "$work/archive/quillnest/$program" "$work/deb/usr/bin/$program" ||
    fail "the two packages hold different copies of $program"
  if grep -qa PENWICK_TEST_ "$work/deb/usr/bin/$program"; then fail "the release $program has test hooks"; fi
done
"$work/deb/usr/bin/penwick-cli" --help | grep -q -- "--database PATH" || fail "the release penwick-cli gives no help"
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libwebkit2gtk-4.1 libgtk-3 libsqlite3 libcurl libsodium libarchive libyaml-0-2; do
  [[ "$depends" == *"$library"* ]] || fail "the Debian package does not depend on $library: $depends"
done

# What a distribution checks.
lintian_output="$(lintian --fail-on error,warning "$deb" 2>&1)" ||
  fail "lintian reports errors or warnings:
$lintian_output"
appstreamcli validate --no-net "$work/deb/usr/share/metainfo/com.penwick.desktop.metainfo.xml" >/dev/null ||
  fail "the AppStream metainfo does not validate: $(appstreamcli validate --no-net \
    "$work/deb/usr/share/metainfo/com.penwick.desktop.metainfo.xml" 2>&1)"
desktop-file-validate "$work/deb/usr/share/applications/com.penwick.desktop.desktop" ||
  fail "the desktop entry does not validate"
# The manual page renders, and names what --help names.
manual="$(MANWIDTH=200 man -l "$work/deb/usr/share/man/man1/penwick-cli.1.gz" 2>&1)" ||
  fail "man cannot show penwick-cli(1): $manual"
for word in NAME SYNOPSIS "EXIT STATUS" ENVIRONMENT FILES --database --batch export import search_notes; do
  [[ "$manual" == *"$word"* ]] || fail "penwick-cli(1) does not name $word"
done
# The copyright file is machine-readable and names every library the page bundles.
copyright="$work/deb/usr/share/doc/penwick/copyright"
head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
for library in $(node -e 'console.log(Object.keys(require("./ui/package.json").dependencies).join(" "))'); do
  grep -q "^Files: ui/node_modules/$library/\*" "$copyright" || fail "the copyright file does not name $library"
done
zcat "$work/deb/usr/share/doc/penwick/changelog.gz" | head -1 | grep -q "^penwick ($(dpkg-deb -f "$deb" Version)) " ||
  fail "the changelog does not start with this version"
echo "test-release: the packages are complete and signed, and lintian, appstreamcli and desktop-file-validate accept them"
