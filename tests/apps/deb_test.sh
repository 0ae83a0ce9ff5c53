#!/usr/bin/env bash
# The Debian package built by CPack: its control data, its files, its maintainer scripts, and the
# packaged binaries at work. Nothing is installed into the system: the package is unpacked into
# a scratch root, and the maintainer scripts run against a private odbcinst.ini (DPKG_ROOT and
# ODBCSYSINI point into the scratch directory).
#   deb_test.sh BUILD_DIR
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(readlink -f "$1")"
t="$(mktemp -d "${TMPDIR:-/tmp}/zodbc-deb-test-XXXXXX")"
trap 'rm -rf "$t"' EXIT

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

(cd "$build" && timeout 600 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$t/pkg") >"$t/cpack.log" 2>&1 ||
  { cat "$t/cpack.log"; echo "FAIL: cpack did not build the package"; exit 1; }
deb="$(ls "$t"/pkg/zodbc_*.deb 2>/dev/null | head -n1)"
[ -f "$deb" ] || { cat "$t/cpack.log"; echo "FAIL: no .deb produced"; exit 1; }

# Control data.
[ "$(dpkg-deb -f "$deb" Package)" = zodbc ] || fail "package name"
depends="$(dpkg-deb -f "$deb" Depends)"
for d in odbcinst libcurl4 libjsoncpp25 libodbcinst2 libsqlite3-0 ca-certificates; do
  printf '%s' "$depends" | grep -q "\\b$d\\b" || fail "Depends lacks $d: $depends"
done

# Files: the driver under <libdir>/odbc, kyvo-local in bin, documentation and the template.
list="$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
lib="$(printf '%s\n' "$list" | grep '^\./usr/lib/\(.*/\)\?odbc/libzodbc\.so$' | head -n1)"
[ -n "$lib" ] || fail "no libzodbc.so under /usr/lib/.../odbc"
for f in ./usr/bin/kyvo-local ./usr/share/zodbc/odbcinst.ini ./usr/share/doc/zodbc/README.md \
  ./usr/share/doc/zodbc/odbc.ini.sample ./usr/share/doc/zodbc/connection-keys.md \
  ./usr/share/doc/zodbc/troubleshooting.md ./usr/share/zodbc/sample/schema.sql \
  ./usr/share/zodbc/sample/data.sql; do
  printf '%s\n' "$list" | grep -qxF "$f" || fail "package lacks $f"
done

# Maintainer scripts.
dpkg-deb -e "$deb" "$t/control"
for s in postinst prerm; do
  [ -x "$t/control/$s" ] || fail "$s missing or not executable"
  sh -n "$t/control/$s" || fail "$s is not valid sh"
done
grep -q 'odbcinst -i -d -f' "$t/control/postinst" || fail "postinst does not register with odbcinst"
grep -q 'odbcinst -u -d -n' "$t/control/prerm" || fail "prerm does not unregister"

# Unpacked into a scratch root: the template names the packaged library.
root="$t/root"
dpkg-deb -x "$deb" "$root"
tmpl="$root/usr/share/zodbc/odbcinst.ini"
driver_path="$(sed -n 's/^Driver=//p' "$tmpl")"
setup_path="$(sed -n 's/^Setup=//p' "$tmpl")"
[ "./usr${driver_path#/usr}" = "$lib" ] || fail "template Driver=$driver_path, package has $lib"
[ "$setup_path" = "$driver_path" ] || fail "template Setup=$setup_path"
grep -qx '\[ZODBC\]' "$tmpl" || fail "template section is not [ZODBC]"
grep -qx 'Threading=0' "$tmpl" || fail "template does not register with Threading=0"

# postinst configure registers the driver once (a reinstall keeps one registration); prerm
# remove unregisters it; prerm upgrade keeps it.
mkdir -p "$t/etc"
export ODBCSYSINI="$t/etc" ODBCINSTINI=odbcinst.ini ODBCINI="$t/etc/odbc.ini" HOME="$t"
DPKG_ROOT="$root" sh "$t/control/postinst" configure || fail "postinst configure failed"
odbcinst -q -d | grep -qxF '[ZODBC]' || fail "after postinst, odbcinst -q -d does not list ZODBC"
[ "$(odbcinst -q -d -n ZODBC | sed -n 's/^Driver=//p')" = "$driver_path" ] || fail "registered Driver path"
[ "$(odbcinst -q -d -n ZODBC | sed -n 's/^Threading=//p')" = 0 ] || fail "registered without Threading=0"
DPKG_ROOT="$root" sh "$t/control/postinst" configure 2.1.4 2>"$t/upgrade.err" || fail "postinst (upgrade) failed"
[ "$(odbcinst -q -d -n ZODBC | grep -c '^UsageCount=1$')" = 1 ] || fail "usage count after reinstall: $(cat "$t/etc/odbcinst.ini")"
grep -q Threading "$t/upgrade.err" && fail "upgrade over a Threading=0 registration gave advice: $(cat "$t/upgrade.err")"
DPKG_ROOT="$root" sh "$t/control/prerm" upgrade 2.1.6 || fail "prerm upgrade failed"
odbcinst -q -d | grep -qxF '[ZODBC]' || fail "prerm upgrade unregistered the driver"
DPKG_ROOT="$root" sh "$t/control/prerm" remove || fail "prerm remove failed"
odbcinst -q -d 2>/dev/null | grep -qxF '[ZODBC]' && fail "after prerm remove the driver is still listed"
# An upgrade over a registration of an earlier version keeps it (with its own keys) and says what
# to add for connections of one process to run at once.
printf '[ZODBC]\nDriver=%s\nCPTimeout=60\n' "$driver_path" >"$t/old.ini"
odbcinst -i -d -f "$t/old.ini" >/dev/null || fail "could not register the earlier entry"
DPKG_ROOT="$root" sh "$t/control/postinst" configure 2.1.4 2>"$t/upgrade.err" || fail "postinst (upgrade over an earlier entry) failed"
grep -q 'Threading=0' "$t/upgrade.err" || fail "no Threading=0 advice for an earlier registration: $(cat "$t/upgrade.err")"
[ "$(odbcinst -q -d -n ZODBC | sed -n 's/^CPTimeout=//p')" = 60 ] || fail "the earlier registration's keys were not kept"
odbcinst -u -d -n ZODBC >/dev/null || true

# The packaged binaries at work: the unpacked kyvo-local and driver answer a query from isql.
source "$here/service_env.sh" "$root$driver_path" "$root/usr/bin/kyvo-local"
trap 'kyvo_env_cleanup; rm -rf "$t"' EXIT
out="$(echo "SELECT count(*) FROM order_lines" | timeout 60 isql -b -d'|' sales "$KYVO_USER" "$KYVO_PASSWORD" 2>&1)"
printf '%s\n' "$out" | grep -qx 4500 || fail "query through the packaged driver: $out"

[ $failed -eq 0 ] && echo "Debian package $(basename "$deb"): ok"
exit $failed
