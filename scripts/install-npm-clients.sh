#!/usr/bin/env bash
# Installs the client tests' npm packages into the build folder, only when missing: node's
# odbc package, built from source against the system's node headers and unixODBC.
#   install-npm-clients.sh [BUILD_DIR]      (default: $ZODBC_BUILD_DIR or ./build)
# Needs node (scripts/packages/tests.txt), npm and the node headers; where node is Debian's
# own nodejs, which ships those apart, it installs them (scripts/packages/node-debian.txt).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${ZODBC_BUILD_DIR:-$root/build}}"
dir="$build/npm-clients"
odbc_version=2.6.0

if [ -f "$dir/node_modules/odbc/lib/bindings/napi-v8/odbc.node" ] &&
   grep -q "\"version\": \"$odbc_version\"" "$dir/node_modules/odbc/package.json" 2>/dev/null; then
  echo "install-npm-clients: odbc $odbc_version present"
  exit 0
fi

command -v node >/dev/null 2>&1 || { echo "install-npm-clients: no node (scripts/packages/tests.txt)" >&2; exit 1; }
if ! command -v npm >/dev/null 2>&1 || [ ! -f /usr/include/node/node_api.h ]; then
  bash "$root/scripts/install-deps.sh" node-debian
fi

mkdir -p "$dir"
cd "$dir"
[ -f package.json ] || printf '{ "name": "zodbc-npm-clients", "private": true }\n' >package.json
# npm 11 runs a package's install script only when allowed by name.
npm pkg set allowScripts.odbc=true --json >/dev/null
npm install --no-audit --no-fund --loglevel=error "odbc@$odbc_version" \
  --build-from-source --nodedir=/usr
test -f node_modules/odbc/lib/bindings/napi-v8/odbc.node
echo "install-npm-clients: odbc $odbc_version built in $dir"
