#!/usr/bin/env bash
# Makes the tests' certificate authority and two server certificates signed by it, once per build
# folder: "server" for 127.0.0.1 and localhost, "wrong-host" for a name no test server has,
# "payment" for the payment hosts of the development flavour (127.0.0.2 and 127.0.0.3).
# Safe to run from parallel tests: the first one makes the files, the others wait for it.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9
[ -s "$dir/ca.pem" ] && [ -s "$dir/server.pem" ] && [ -s "$dir/wrong-host.pem" ] &&
  [ -s "$dir/payment.pem" ] && exit 0
work=$(mktemp -d "$dir/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Quorvane test CA" \
  -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
make_cert() {
  local name="$1" san="$2"
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$name.key" -out "$name.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > "$name.ext"
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
    -extfile "$name.ext" -out "$name.pem" 2>/dev/null
}
make_cert server "IP:127.0.0.1,DNS:localhost"
make_cert wrong-host "DNS:update.invalid"
make_cert payment "IP:127.0.0.2,IP:127.0.0.3"
mv server.key server.pem wrong-host.key wrong-host.pem payment.key payment.pem "$dir/"
mv ca.pem "$dir/ca.pem"
