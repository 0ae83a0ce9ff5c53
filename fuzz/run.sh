#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, ASan+UBSan) and runs each for a bounded time.
#   bash fuzz/run.sh                  # every harness, ZODBC_FUZZ_SECONDS each (default 20)
#   ZODBC_FUZZ_SECONDS=3600 bash fuzz/run.sh fuzz_answer_body   # one harness, the long form
# New inputs go to a work corpus (ZODBC_FUZZ_WORK, default build-fuzz/work/<harness>); the seed
# corpora in fuzz/corpus/ are only read. A crash leaves its input in build-fuzz/artifacts/ and
# makes the script fail; add the input to the harness's corpus and a regression test with the fix.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZODBC_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${ZODBC_FUZZ_SECONDS:-20}"
jobs="${ZODBC_JOBS:-$(nproc)}"

CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

harnesses=("$@")
if [ "${#harnesses[@]}" -eq 0 ]; then
  harnesses=(fuzz_connect_string fuzz_dsn_attributes fuzz_answer_body fuzz_sqlnumeric
             fuzz_datetime fuzz_utf fuzz_page_parse fuzz_text_forms fuzz_sql_rewrite
             fuzz_http_message)
fi

mkdir -p "$build/artifacts"
failed=0
for h in "${harnesses[@]}"; do
  work="${ZODBC_FUZZ_WORK:-$build/work}/$h"
  mkdir -p "$work"
  log="$build/$h.log"
  # -timeout: one input running longer than 10 s is a hang; the outer timeout bounds the run.
  if timeout --kill-after=10 $((seconds + 60)) "$build/$h" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$h-" "$work" "$root/fuzz/corpus/$h" \
      >"$log" 2>&1; then
    echo "fuzz $h: PASS ($(grep -Eo 'DONE.*exec/s: [0-9]+' "$log" | tail -1))"
  else
    echo "fuzz $h: FAIL (see $log)"
    grep -E "ERROR|invariant|SUMMARY|Test unit written" "$log" | head -5 || true
    failed=1
  fi
done
exit $failed
