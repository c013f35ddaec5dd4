# The steps the tests' certificate scripts share (sourced, not run): a folder filled once under a
# lock, so parallel tests wait for the first, and certificates issued by an authority made there.

# Takes the folder's lock (held until the script ends) and enters a scratch folder inside it that
# is removed on exit.
ca_enter_folder() {
  local dir="$1"
  mkdir -p "$dir"
  exec 9>"$dir/.lock"
  flock 9
}
ca_enter_scratch() {
  local dir="$1"
  ca_work=$(mktemp -d "$dir/.work.XXXXXX")
  trap 'rm -rf "$ca_work"' EXIT
  cd "$ca_work"
}

# ca.key and ca.pem: a self-signed authority named $1, valid for $2 days.
ca_make_authority() {
  openssl req -x509 -newkey rsa:2048 -nodes -days "$2" -subj "/CN=$1" \
    -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# $1.key and $1.pem: a certificate for subject $2 issued by ca.pem for $3 days, with the extension
# lines $4.
ca_issue() {
  local name="$1" subject="$2" days="$3" extensions="$4"
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$subject" -keyout "$name.key" -out "$name.csr" 2>/dev/null
  printf '%s\n' "$extensions" >"$name.ext"
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days "$days" \
    -extfile "$name.ext" -out "$name.pem" 2>/dev/null
}
