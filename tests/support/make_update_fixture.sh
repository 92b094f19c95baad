#!/usr/bin/env bash
# Makes what the updater tests need, in OUTDIR: a certificate authority and a
# server certificate for 127.0.0.1 and localhost signed by it (ca.pem,
# server.pem, server.key), and two minisign key pairs without password
# (release.pub/release.key, other.pub/other.key).
#
#   tests/support/make_update_fixture.sh OUTDIR
set -euo pipefail
out="${1:?usage: $0 OUTDIR}"
mkdir -p "$out"
cd "$out"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Quillnest test CA" \
  -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
  -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl

for name in release other; do
  rm -f "$name.pub" "$name.key"
  minisign -G -W -p "$name.pub" -s "$name.key" >/dev/null
done
