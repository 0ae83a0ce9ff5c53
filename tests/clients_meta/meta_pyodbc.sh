#!/usr/bin/env bash
# Debian's python3-pyodbc: cursor.tables(), columns(), primaryKeys(), foreignKeys(),
# statistics(), getTypeInfo(), commit() and rollback() against kyvo-local.
#   meta_pyodbc.sh DRIVER_SO KYVO_LOCAL_BIN
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/meta_env.sh" "$1" "$2"
# Debian's module is installed for the system interpreter.
timeout 120 /usr/bin/python3 "$here/meta_pyodbc.py"
