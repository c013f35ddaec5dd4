#!/usr/bin/env bash
# The installer tests' surroundings: their own Wine prefix and display (wine.sh with
# QUORVANE_WINE_ROOT), the tests' certificate authority, the 0.2.0 releases made by the release
# tool (plain installers, and ZIPs; of the test flavour, with the test key that has no password, as
# the tool allows only when told; Authenticode-signed, which the tool checks with the tests'
# code-signing authority), and the https update server on the fixed test port.
#   install_fixture.sh start | stop
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${QUORVANE_INSTALL_TEST_DIR:?}
port=${QUORVANE_INSTALL_TEST_PORT:?}
serve="$dir/serve"

stop() {
  if [ -s "$serve/server.pid" ]; then
    kill "$(cat "$serve/server.pid")" 2>/dev/null || true
    rm -f "$serve/server.pid"
  fi
  bash "$here/../wine.sh" teardown
}

start() {
  stop
  bash "$here/../wine.sh" setup
  bash "$here/../../support/make_test_ca.sh" "$dir/ca"
  openssl x509 -in "$dir/ca/ca.pem" -outform DER -out "$dir/ca/ca.der"
  for variant in plain zip; do
    out="$dir/release-0.2.0-$variant"
    rm -rf "$out"
    extra=()
    [ "$variant" = zip ] && extra=(--zip-in-manifest)
    python3 "${QUORVANE_SOURCE_DIR:?}/packaging/release.py" --version 0.2.0 \
      --secret-key "$dir/key/test.key" --public-key "$dir/key/test.pub" \
      --base-url "https://localhost:$port/$variant/" --first-release --notes "Test release" \
      --installers "$dir/installers" --out "$out" "${extra[@]}" \
      --flavour development --allow-unencrypted-key \
      --authenticode-pkcs12 "$dir/codesign/leaf.p12" --authenticode-ca "$dir/codesign/ca.pem" \
      --password-stdin <"$dir/codesign/leaf.password" >/dev/null
  done
  # The 0.1.0 installers, which the tests install first, carry the same signatures.
  stage="$dir/installers/stage-0.1.0"
  python3 "${QUORVANE_SOURCE_DIR:?}/packaging/windows/authenticode.py" \
    --pkcs12 "$dir/codesign/leaf.p12" --ca "$dir/codesign/ca.pem" --password-stdin verify \
    "$dir/installers/Quorvane-0.1.0-x64.exe" "$dir/installers/Quorvane-0.1.0-x64.msi" \
    "$stage/Quorvane.exe" "$stage/msi/Quorvane.exe" "$stage/uninstaller.exe" \
    <"$dir/codesign/leaf.password" >/dev/null
  rm -rf "$serve"
  mkdir -p "$serve"
  echo '{}' >"$serve/routes.json"
  : >"$serve/requests.jsonl"
  setsid python3 "$here/../../support/update_server.py" --routes "$serve/routes.json" \
    --log "$serve/requests.jsonl" --cert "$dir/ca/server.pem" --key "$dir/ca/server.key" \
    --port "$port" </dev/null >"$serve/server.log" 2>&1 &
  echo $! >"$serve/server.pid"
  for _ in $(seq 1 200); do
    grep -q '^PORT' "$serve/server.log" && return 0
    if ! kill -0 "$(cat "$serve/server.pid")" 2>/dev/null; then
      echo "install_fixture: the update server did not start (is port $port taken?)" >&2
      cat "$serve/server.log" >&2
      return 1
    fi
    sleep 0.05
  done
  echo "install_fixture: the update server did not start" >&2
  return 1
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: install_fixture.sh start|stop" >&2; exit 2 ;;
esac
