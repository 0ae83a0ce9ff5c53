#!/usr/bin/env bash
# The library exports the ODBC and setup entry points and nothing else, and never links the
# Driver Manager itself (which would make the Driver Manager see its own functions as ours).
set -euo pipefail
lib="$1"
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(SQL[A-Za-z]+W?|ConfigDSNW|ConfigDriverW|ConfigTranslator)$' || true)
if [ -n "$bad" ]; then
  echo "unexpected exported symbols:"; echo "$bad"; exit 1
fi
for needed in $(readelf -d "$lib" | awk '/NEEDED/ {gsub(/[\[\]]/, "", $5); print $5}'); do
  case "$needed" in
    libodbc.so*) echo "libzodbc.so must not link the Driver Manager ($needed)"; exit 1 ;;
  esac
done
for sym in SQLAllocHandle SQLFreeHandle SQLGetEnvAttr SQLSetEnvAttr; do
  nm -D --defined-only "$lib" | grep -q " $sym\$" || { echo "missing export $sym"; exit 1; }
done
echo "exports ok: $(nm -D --defined-only "$lib" | wc -l) symbols"
