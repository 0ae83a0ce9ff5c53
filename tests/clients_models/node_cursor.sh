#!/usr/bin/env bash
# node's odbc package from npm, built from source by scripts/install-npm-clients.sh into the
# build folder: cursors with fetchSize 1, 2 and 1000.
#   node_cursor.sh DRIVER_SO KYVO_LOCAL_BIN NODE_MODULES_DIR
set -u
here="$(cd "$(dirname "$0")" && pwd)"
if [ ! -f "$3/odbc/package.json" ]; then
  echo "FAIL: node's odbc package is not installed in $3; run: bash scripts/install-npm-clients.sh"
  exit 1
fi
source "$here/models_env.sh" "$1" "$2"
NODE_PATH="$3" timeout 180 node "$here/node_cursor.js"
