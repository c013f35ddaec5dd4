#!/usr/bin/env bash
# deb_check.sh SOURCE_DIR PACKAGE_BUILD_DIR [COMPILER_LAUNCHER]
#   Builds the Debian package (scripts/build-deb.sh, development flavour: its site is the tests'
#   loopback dev site), checks its fields, contents and lintian's verdict, installs it into this
#   machine's own root with apt, starts the installed program and hands it links of its scheme
#   through the desktop (deb_link_handover.py), then purges it and checks that nothing of it stays.
#   Needs root; skipped (77) without. A machine that already has a quorvane package is refused,
#   not touched. Whatever happens, the package is purged again before the script ends.
set -euo pipefail
source_dir=$1 build=$2 launcher=${3:-}
[ "$(id -u)" -eq 0 ] || { echo "deb_check: needs root to install the package; skipped"; exit 77; }
scratch=$(mktemp -d)
installed=0
fail() { echo "deb_check: $*" >&2; exit 1; }
# One apt at a time on this machine: wait for another's lock instead of failing on it.
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y "$@"; }
cleanup() {
  local status=$?
  if [ "$installed" = 1 ]; then
    apt_get purge quorvane >"$scratch/cleanup.log" 2>&1 || { cat "$scratch/cleanup.log" >&2; status=1; }
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
package_status() { dpkg-query -W -f='${db:Status-Abbrev}' quorvane 2>/dev/null || true; }
# The product's identity as the package build has it (set once the package is built).
settings="$build/generated/build_settings.json"
setting() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$settings" "$1"; }
entry_in_desktop_database() {
  grep -qs "^x-scheme-handler/${scheme//./\\.}=.*${identifier//./\\.}\\.desktop" \
    /usr/share/applications/mimeinfo.cache
}

case "$(package_status)" in
  ""|un*) ;;
  *) fail "a quorvane package is already on this machine ($(package_status)); remove it first" ;;
esac
[ ! -e /usr/bin/quorvane ] || fail "/usr/bin/quorvane exists without the package; remove it first"

# The package ----------------------------------------------------------------------------------
args=()
[ -n "$launcher" ] && args+=("-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "-DCMAKE_C_COMPILER_LAUNCHER=$launcher")
JOBS=2 bash "$source_dir/scripts/build-deb.sh" "$build" "${args[@]}" >"$scratch/build.log" 2>&1 ||
  { tail -50 "$scratch/build.log" >&2; fail "the package build failed"; }
package=$(tail -1 "$scratch/build.log")
[ -f "$package" ] || { tail -20 "$scratch/build.log" >&2; fail "no package built"; }
identifier=$(setting identifier)
scheme=$(setting deep_link_scheme)
field() { dpkg-deb -f "$package" "$1"; }
[ "$(basename "$package")" = "quorvane_$(field Version)_$(field Architecture).deb" ] ||
  fail "package file name $(basename "$package") is not quorvane_<version>_<architecture>.deb"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture $(field Architecture)"
# Declared from what the program and its modules link (the engine, GTK, libcurl and libsodium
# are each linked by a different file).
depends=$(field Depends)
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libsodium23 libc6; do
  grep -qx "$library" <<<"$names" || fail "Depends does not name $library: $depends"
done

mkdir "$scratch/tree"
dpkg-deb -x "$package" "$scratch/tree"
entry="$scratch/tree/usr/share/applications/$identifier.desktop"
grep -qx 'Exec=/usr/bin/quorvane %u' "$entry" || fail "the entry does not start /usr/bin/quorvane: $(grep Exec "$entry")"
grep -qxF "MimeType=x-scheme-handler/$scheme;" "$entry" || fail "the entry does not take the scheme"
# The machine-wide caches belong to the machine; the triggers refresh them.
if found=$(find "$scratch/tree" -name mimeinfo.cache -o -name icon-theme.cache | grep .); then
  fail "the package carries a cache of the whole machine: $found"
fi
if found=$(grep -rlaF "test-ca" "$scratch/tree"); then
  fail "packaged files name a test authority: $found"
fi

lintian --fail-on error,warning --info --tag-display-limit 0 "$package" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log" >&2; fail "lintian finds fault with the package"; }

# Installed ------------------------------------------------------------------------------------
if entry_in_desktop_database; then
  fail "the desktop database names the entry before the package is installed"
fi
installed=1
apt_get install "$package" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log" >&2; fail "apt could not install the package"; }
[ "$(package_status)" = "ii " ] || fail "the package is not installed: '$(package_status)'"
apt-get check >"$scratch/check.log" 2>&1 || { cat "$scratch/check.log" >&2; fail "apt finds broken dependencies"; }
dpkg -L quorvane >"$scratch/files"
while read -r file; do
  if [ -f "$file" ] && cmp -s -n 4 "$file" <(printf '\177ELF'); then
    if missing=$(ldd "$file" | grep 'not found'); then fail "$file: $missing"; fi
  fi
done <"$scratch/files"
entry_in_desktop_database || fail "after installing, the desktop database does not give the scheme to the entry"

QUORVANE_INSTALLED_BIN=/usr/bin/quorvane QUORVANE_SOURCE_DIR="$source_dir" QUORVANE_BUILD_SETTINGS="$settings" \
  "$source_dir/tests/e2e/run_isolated.sh" "$source_dir/tests/packaging/deb_link_handover.py" -v

# Purged ---------------------------------------------------------------------------------------
apt_get purge quorvane >"$scratch/purge.log" 2>&1 || { cat "$scratch/purge.log" >&2; fail "apt could not purge the package"; }
installed=0
[ -z "$(package_status)" ] || [[ "$(package_status)" == un* ]] || fail "still known to dpkg after purge: '$(package_status)'"
left=$(while read -r file; do
  # Folders the system owns stay; ours and every file go.
  if [ -e "$file" ] && { [ ! -d "$file" ] || [[ "$file" == */quorvane || "$file" == */quorvane/* ]]; }; then
    echo "$file"
  fi
done <"$scratch/files")
[ -z "$left" ] || fail "left behind after purge: $left"
if entry_in_desktop_database; then fail "the desktop database still names the entry after purge"; fi
if grep -qaF "$identifier" /usr/share/icons/hicolor/icon-theme.cache 2>/dev/null; then
  fail "the icon cache still names the icon after purge"
fi
echo "deb_check: $(basename "$package") built, lintian clean, installed, took links, purged"
