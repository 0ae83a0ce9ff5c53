#!/usr/bin/env bash
# Prints a ctest -R expression that selects, by name, the tests a ctest run left in its
# LastTestsFailed.log, except those whose names match EXCLUDE (an extended regular expression);
# prints nothing when no test is left.
#
#   bash scripts/rerun_regex.sh BUILD_DIR/Testing/Temporary/LastTestsFailed.log [EXCLUDE]
#
# By name because ctest --rerun-failed picks the tests by their numbers, and ctest (3.25)
# numbers the tests again after -E: the numbers of the tests listed after an excluded one then
# name other tests, and failures go unrerun.
set -euo pipefail
list="$1"
exclude="${2:-}"
[ -s "$list" ] || exit 0
names=()
while IFS= read -r line || [ -n "$line" ]; do
  name="${line#*:}" # "NUMBER:NAME"
  [ -n "$name" ] || continue
  if [ -n "$exclude" ] && printf '%s\n' "$name" | grep -Eq -- "$exclude"; then continue; fi
  names+=("$(printf '%s' "$name" | sed 's/[][\.*^$+?(){}|/]/\\&/g')")
done <"$list"
[ "${#names[@]}" -gt 0 ] || exit 0
(IFS='|'; printf '^(%s)$\n' "${names[*]}")
