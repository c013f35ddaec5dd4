#!/usr/bin/env bash
# Makes the tests' code-signing certificates, once per folder: a certificate authority ("ca.pem"),
# a code-signing leaf in a PKCS#12 file with a password ("leaf.p12", password in "leaf.password"),
# its PEM certificate ("leaf.pem"), a second leaf of the same authority ("other.p12", same
# password) and a timestamp authority for osslsigncode's built-in one ("tsa-chain.pem",
# "tsa.key"). Nothing here is ever trusted by a real machine.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9
[ -s "$dir/leaf.p12" ] && [ -s "$dir/other.p12" ] && [ -s "$dir/tsa.key" ] && exit 0
work=$(mktemp -d "$dir/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Quorvane test code-signing CA" \
  -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
issue() {
  local name="$1" subject="$2" usage="$3"
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$subject" -keyout "$name.key" -out "$name.csr" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
    "$usage" >"$name.ext"
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
    -extfile "$name.ext" -out "$name.pem" 2>/dev/null
}
issue leaf "Quorvane test publisher" codeSigning
issue other "Quorvane other test publisher" codeSigning
issue tsa "Quorvane test timestamp authority" critical,timeStamping
printf 'quorvane test signing password\n' >leaf.password
for name in leaf other; do
  openssl pkcs12 -export -in "$name.pem" -inkey "$name.key" -certfile ca.pem \
    -passout file:leaf.password -out "$name.p12"
done
cat tsa.pem ca.pem >tsa-chain.pem
mv ca.pem leaf.pem leaf.password tsa-chain.pem tsa.key other.p12 "$dir/"
mv leaf.p12 "$dir/"
