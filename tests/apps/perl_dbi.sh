#!/usr/bin/env bash
# Runs perl_dbi.pl (Perl DBI with DBD::ODBC) against a kyvo-local with the sample schema.
#   perl_dbi.sh DRIVER_SO KYVO_LOCAL_BIN core|catalog
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
/usr/bin/perl -MDBD::ODBC -e 1 2>/dev/null ||
  { echo "libdbd-odbc-perl is not installed (scripts/packages/tests.txt lists it)"; exit 1; }
source "$here/service_env.sh" "$1" "$2"
timeout 240 /usr/bin/perl "$here/perl_dbi.pl" "${3:-core}"
rc=$?
apps_check_log_masks_password || rc=1
if [ $rc -ne 0 ]; then
  echo "--- driver log (errors and warnings) ---"
  grep '\[ERROR\]\|\[WARN \]' "$ZODBC_LOG" | tail -n 20
fi
exit $rc
