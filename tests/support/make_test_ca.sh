#!/usr/bin/env bash
# Makes the tests' certificate authority and two server certificates signed by it, once per build
# folder: "server" for 127.0.0.1 and localhost, "wrong-host" for a name no test server has,
# "payment" for the payment hosts of the development flavour (127.0.0.2 and 127.0.0.3).
# Safe to run from parallel tests: the first one makes the files, the others wait for it.
set -euo pipefail
dir="$1"
. "$(dirname "${BASH_SOURCE[0]}")/test_ca_lib.sh"
ca_enter_folder "$dir"
[ -s "$dir/ca.pem" ] && [ -s "$dir/server.pem" ] && [ -s "$dir/wrong-host.pem" ] &&
  [ -s "$dir/payment.pem" ] && exit 0
ca_enter_scratch "$dir"
ca_make_authority "Quorvane test CA" 30
make_cert() {
  ca_issue "$1" "$1" 30 "$(printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth' "$2")"
}
make_cert server "IP:127.0.0.1,DNS:localhost"
make_cert wrong-host "DNS:update.invalid"
make_cert payment "IP:127.0.0.2,IP:127.0.0.3"
mv server.key server.pem wrong-host.key wrong-host.pem payment.key payment.pem "$dir/"
mv ca.pem "$dir/ca.pem"
