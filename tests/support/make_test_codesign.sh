#!/usr/bin/env bash
# Makes the tests' code-signing certificates, once per folder: a certificate authority ("ca.pem"),
# a code-signing leaf in a PKCS#12 file with a password ("leaf.p12", password in "leaf.password"),
# its PEM certificate ("leaf.pem"), a second leaf of the same authority ("other.p12", same
# password) and a timestamp authority for osslsigncode's built-in one ("tsa-chain.pem",
# "tsa.key"). Nothing here is ever trusted by a real machine.
set -euo pipefail
dir="$1"
. "$(dirname "${BASH_SOURCE[0]}")/test_ca_lib.sh"
ca_enter_folder "$dir"
[ -s "$dir/leaf.p12" ] && [ -s "$dir/other.p12" ] && [ -s "$dir/tsa.key" ] && exit 0
ca_enter_scratch "$dir"
ca_make_authority "Quorvane test code-signing CA" 3650
issue() {
  ca_issue "$1" "$2" 3650 "$(printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s' "$3")"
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
