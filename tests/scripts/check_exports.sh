#!/usr/bin/env bash
# The library exports the ODBC and setup entry points and nothing else, and never links the
# Driver Manager itself (which would make the Driver Manager see its own functions as ours).
set -euo pipefail
lib="$1"
# Each entry point is also exported as libzodbc_LTX_<name> (the name libltdl looks up first),
# at the same address.
entry='(SQL[A-Za-z]+W?|ConfigDSNW|ConfigDriverW|ConfigTranslator)'
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E "^(libzodbc_LTX_)?$entry\$" || true)
if [ -n "$bad" ]; then
  echo "unexpected exported symbols:"; echo "$bad"; exit 1
fi
unpaired=$(nm -D --defined-only "$lib" | awk '
  { name = $3; sub(/^libzodbc_LTX_/, "", name); at[name] = at[name] " " $1; n[name]++ }
  END { for (k in n) if (n[k] != 2 || split(at[k], a, " ") != 2 || a[1] != a[2]) print k }')
if [ -n "$unpaired" ]; then
  echo "entry points without a second name at the same address:"; echo "$unpaired"; exit 1
fi
for needed in $(readelf -d "$lib" | awk '/NEEDED/ {gsub(/[\[\]]/, "", $5); print $5}'); do
  case "$needed" in
    libodbc.so*) echo "libzodbc.so must not link the Driver Manager ($needed)"; exit 1 ;;
  esac
done
exported=$(nm -D --defined-only "$lib" | awk '{print $3}')
for sym in SQLAllocHandle SQLFreeHandle SQLGetEnvAttr SQLSetEnvAttr; do
  grep -qx "$sym" <<<"$exported" || { echo "missing export $sym"; exit 1; }
done
echo "exports ok: $(nm -D --defined-only "$lib" | wc -l) symbols"
