#!/usr/bin/env bash
# Builds a release of Quillnest and writes its packages into OUTDIR:
#
#   PENWICK_SIGNING_KEY=release.key PENWICK_RELEASE_URL=https://host/quillnest/releases/0.30.0 \
#     scripts/release.sh OUTDIR
#
# - penwick-VERSION-linux-ARCH.tar.gz: the self-update package for user
#   installs (a folder "quillnest" with penwick and penwick-cli, the desktop
#   entry, icons and install.sh), with penwick-VERSION-linux-ARCH.tar.gz.minisig
#   beside it, signed with minisign and the secret key file PENWICK_SIGNING_KEY;
# - latest.json: the release manifest, whose package address is
#   PENWICK_RELEASE_URL followed by the package's file name, and whose
#   signature is the Base64 text of the .minisig file; it goes to the address
#   the app checks (…/quillnest/updates/stable/latest.json);
# - penwick_VERSION_ARCH.deb: the Debian package for system installs (CPack),
#   with both programs, their manual pages, bash completion, the AppStream
#   metainfo, the copyright file and the changelog.
#
# The release build carries the public half of the signing key (recreated from
# the secret key file unless PENWICK_UPDATE_PUBLIC_KEY gives it, which must
# then match) and the manifest address PENWICK_UPDATE_ENDPOINT when set. It
# has no test hooks. The release notes are this version's entry in
# data/com.penwick.desktop.metainfo.xml (which also makes the changelog);
# PENWICK_RELEASE_NOTES, when set, replaces them in the manifest.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "release: $*" >&2
  exit 1
}

[[ $# -eq 1 ]] || fail "usage: $0 OUTDIR"
[[ -n "${PENWICK_SIGNING_KEY:-}" && -f "$PENWICK_SIGNING_KEY" ]] ||
  fail "set PENWICK_SIGNING_KEY to the minisign secret key file that signs releases"
[[ "${PENWICK_RELEASE_URL:-}" =~ ^https:// ]] ||
  fail "set PENWICK_RELEASE_URL to the HTTPS address the packages will be downloaded from"
mkdir -p "$1"
out="$(realpath "$1")"
signing_key="$(realpath "$PENWICK_SIGNING_KEY")"
release_url="${PENWICK_RELEASE_URL%/}"

scripts/setup.sh

# One version everywhere: the build, the shell's configuration and the page.
version="$(sed -n 's/^project(quillnest VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
shell_version="$(sed -n 's/.*kVersion = "\([^"]*\)".*/\1/p' src/app/app_config.h)"
page_version="$(sed -n 's/.*APP_VERSION = "\([^"]*\)".*/\1/p' ui/src/records.ts)"
[[ -n "$version" && "$version" == "$shell_version" && "$version" == "$page_version" ]] ||
  fail "the versions disagree: CMakeLists.txt '$version', app_config.h '$shell_version', records.ts '$page_version'"

# This version's release entry: its date dates the manual pages, its text is
# the release notes.
metainfo=data/com.penwick.desktop.metainfo.xml
release_notes="$(VERSION="$version" python3 - "$metainfo" <<'NOTES'
import os, sys, xml.etree.ElementTree as ET
for release in ET.parse(sys.argv[1]).getroot().findall("./releases/release"):
    if release.get("version") == os.environ["VERSION"] and release.get("date"):
        print("\n".join(" ".join("".join(node.itertext()).split()) for node in release.findall("./description/*")))
        break
else:
    sys.exit(1)
NOTES
)" || fail "$metainfo has no dated release entry for $version; add one at the top of its release list"

case "$(uname -m)" in
  x86_64) target=linux-x86_64 ;;
  aarch64 | arm64) target=linux-aarch64 ;;
  *) fail "no release target is known for $(uname -m)" ;;
esac

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The public key the release checks updates against: the signing key's own.
minisign -R -s "$signing_key" -p "$work/signing.pub" >/dev/null
signing_public="$(base64 -w0 "$work/signing.pub")"
public_key="${PENWICK_UPDATE_PUBLIC_KEY:-$signing_public}"
[[ "$public_key" == "$signing_public" ]] ||
  fail "PENWICK_UPDATE_PUBLIC_KEY is not the public key of PENWICK_SIGNING_KEY; updates signed with it would be refused"

(cd ui && npm run --silent build)

build=build-release
# -O2 and the hardening flags distributions build with; assertions off.
hardening="-D_FORTIFY_SOURCE=2 -fstack-protector-strong"
cmake_args=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG $hardening"
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG $hardening" "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro -Wl,-z,now"
  -DCMAKE_INSTALL_PREFIX=/usr -DPENWICK_BUILD_DESKTOP=ON
  -DPENWICK_BUILD_TESTS=OFF -DPENWICK_BUILD_BENCH=OFF -DPENWICK_FUZZ=OFF -DPENWICK_DEV_SERVER=OFF
  -DPENWICK_TEST_HOOKS=OFF -DPENWICK_WERROR=OFF "-DPENWICK_UPDATE_PUBLIC_KEY=$public_key")
if [[ -n "${PENWICK_UPDATE_ENDPOINT:-}" ]]; then cmake_args+=("-DPENWICK_UPDATE_ENDPOINT=$PENWICK_UPDATE_ENDPOINT"); fi
cmake -S . -B "$build" "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target penwick penwick-cli penwick_package_docs

# The self-update package: the installed tree's programs, entry and icons.
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --strip >/dev/null
name="penwick-$version-$target"
folder="$work/package/quillnest"
mkdir -p "$folder/data" "$folder/scripts"
install -m 0755 "$stage/usr/bin/penwick" "$stage/usr/bin/penwick-cli" "$folder/"
install -m 0644 data/com.penwick.desktop.desktop "$folder/data/"
for icon in data/icons/hicolor/*/apps/com.penwick.desktop.*; do install -D -m 0644 "$icon" "$folder/$icon"; done
install -m 0755 scripts/install-desktop-entry.sh "$folder/scripts/"
cat >"$folder/install.sh" <<'INSTALL'
#!/usr/bin/env bash
# Adds this copy of Quillnest to your application menu. Keep the folder where
# it is: the app updates itself in place.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/scripts/install-desktop-entry.sh" "$here/penwick"
INSTALL
chmod 0755 "$folder/install.sh"
tar -C "$work/package" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@${SOURCE_DATE_EPOCH:-$(date +%s)}" \
  -czf "$out/$name.tar.gz" quillnest

rm -f "$out/$name.tar.gz.minisig"
minisign -S -s "$signing_key" -m "$out/$name.tar.gz" -x "$out/$name.tar.gz.minisig" \
  -t "quillnest $version $target" >/dev/null
minisign -V -q -p "$work/signing.pub" -m "$out/$name.tar.gz" -x "$out/$name.tar.gz.minisig"

VERSION="$version" TARGET="$target" URL="$release_url/$name.tar.gz" \
  SIGNATURE="$(base64 -w0 "$out/$name.tar.gz.minisig")" NOTES="${PENWICK_RELEASE_NOTES:-$release_notes}" \
  python3 - >"$out/latest.json" <<'MANIFEST'
import datetime, json, os
print(json.dumps({
    "version": os.environ["VERSION"],
    "notes": os.environ["NOTES"],
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {os.environ["TARGET"]: {"url": os.environ["URL"], "signature": os.environ["SIGNATURE"]}},
}, indent=2))
MANIFEST

# The Debian package for system installs.
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb="$(find "$work/deb" -maxdepth 1 -name '*.deb' -print -quit)"
[[ -n "$deb" ]] || fail "CPack made no Debian package"
mv "$deb" "$out/"

echo "release: wrote into $out:"
(cd "$out" && ls -1 "$name.tar.gz" "$name.tar.gz.minisig" latest.json "$(basename "$deb")")
