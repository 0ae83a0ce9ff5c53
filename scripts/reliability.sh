#!/usr/bin/env bash
# Reliability stages after the main test command (.ci/run calls it). Each stage prints one
# "stage NAME: PASS|FAIL (seconds)" line; the script fails when any stage fails.
#
#   asan      the whole CTest suite built with AddressSanitizer + UndefinedBehaviorSanitizer
#             (build-asan); leaks of third-party libraries only are suppressed (scripts/lsan.supp)
#   fuzz      every libFuzzer harness of fuzz/ for ZODBC_FUZZ_SECONDS each (default 20)
#   valgrind  a whole application session under memcheck (no invalid access, no definite leak)
#   tsan      the concurrency tests built with ThreadSanitizer (build-tsan)
#
#   bash scripts/reliability.sh              # every stage
#   bash scripts/reliability.sh fuzz tsan    # some stages
# ZODBC_BUILD_DIR is the main build (default build/), used by the valgrind stage. Each stage has
# a time budget; the whole script stays within about 20 minutes on 2 cores.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${ZODBC_JOBS:-$(nproc)}"
main_build="${ZODBC_BUILD_DIR:-$root/build}"
logs="$root/build-reliability-logs"
mkdir -p "$logs"

bash "$root/scripts/install-deps.sh" build tests demo reliability || exit 1

stage_asan() {
  local b="$root/build-asan"
  cmake -S "$root" -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZODBC_SANITIZE=ON >/dev/null &&
    cmake --build "$b" -j "$jobs" >"$logs/asan-build.log" 2>&1 || return 1
  # node's odbc package for the node client test, in this build folder as in the main one
  bash "$root/scripts/install-npm-clients.sh" "$b" >>"$logs/asan-build.log" 2>&1 || return 1
  local opts="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
  # Test binaries and kyvo-local are built with the sanitizers. The tests that run programs of
  # other projects with the driver (isql, iusql, python, perl, php, node, ruby) fail at once in this first run
  # ("ASan runtime does not come first"); they are run again with the runtimes preloaded, no leak
  # check (their leaks at exit are not the driver's) and their own faults suppressed in
  # scripts/asan_hosts.supp. Only failed tests get the preload: tests whose scripts start other
  # tools (curl, for one) are not slowed or disturbed by it. A test failing for timing under the
  # sanitizers' slowdown also gets a second run; a sanitizer report fails the stage anyway.
  # The second run names the failed tests (scripts/rerun_regex.sh), not their numbers.
  # apps_deb_package builds a Debian package with the system's cmake and compilers, which cannot
  # run with the runtimes preloaded; it is a packaging test and runs in the main suite.
  # PHP opens its extensions with RTLD_DEEPBIND, which the runtime refuses: a small library
  # (scripts/asan_hosts_dlopen.c) preloaded ahead of it opens them without that flag, as PHP's
  # own sanitizer builds do; the runtime then no longer comes first, hence
  # verify_asan_link_order=0 (its interceptors still come before every other library).
  (cd "$b" && ASAN_OPTIONS="$opts" ctest -j "$jobs" --timeout 300 --repeat until-pass:2 \
     --output-on-failure >"$logs/asan-ctest.log" 2>&1)
  gcc -shared -fPIC -O2 -Wall -Werror -o "$b/asan_hosts_dlopen.so" \
    "$root/scripts/asan_hosts_dlopen.c" -ldl >>"$logs/asan-build.log" 2>&1 || return 1
  local preload
  preload="$b/asan_hosts_dlopen.so $(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
  local host_opts="${opts/detect_leaks=1/detect_leaks=0}:verify_asan_link_order=0"
  host_opts+=":suppressions=$root/scripts/asan_hosts.supp"
  : >"$logs/asan-ctest-hosts.log"
  local rerun
  rerun="$(bash "$root/scripts/rerun_regex.sh" "$b/Testing/Temporary/LastTestsFailed.log" \
    '^apps_deb_package$')" || return 1
  if [ -n "$rerun" ]; then
    (cd "$b" && LD_PRELOAD="$preload" ASAN_OPTIONS="$host_opts" \
       ctest -j "$jobs" --timeout 300 -R "$rerun" --repeat until-pass:2 \
       --output-on-failure >"$logs/asan-ctest-hosts.log" 2>&1) || return 1
  fi
  ! grep -qE "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:" "$logs"/asan-ctest*.log
}

stage_fuzz() {
  ZODBC_FUZZ_SECONDS="${ZODBC_FUZZ_SECONDS:-20}" bash "$root/fuzz/run.sh" | tee "$logs/fuzz.log"
  return "${PIPESTATUS[0]}"
}

stage_valgrind() {
  cmake -S "$root" -B "$main_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || return 1
  cmake --build "$main_build" -j "$jobs" --target zodbc zodbc_valgrind_session kyvo-local \
    >"$logs/valgrind-build.log" 2>&1 || return 1
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --error-exitcode=99 --num-callers=30 \
    --suppressions="$root/scripts/valgrind.supp" \
    "$main_build/tests/reliability/zodbc_valgrind_session" >"$logs/valgrind.log" 2>&1 || return 1
  grep -q "ERROR SUMMARY: 0 errors" "$logs/valgrind.log"
}

stage_tsan() {
  local b="$root/build-tsan"
  local flags="-fsanitize=thread -fno-omit-frame-pointer"
  cmake -S "$root" -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
    -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null &&
    cmake --build "$b" -j "$jobs" --target zodbc kyvo-local zodbc_reliability_tests \
      >"$logs/tsan-build.log" 2>&1 || return 1
  # The Driver Manager is not instrumented; its own locking is seen through the pthread calls
  # it makes. One process per test (each starts its own service and DSN). kyvo-local is built
  # with the same flags and writes its reports to the same log: only reports that reach the
  # driver's sources or the tests fail the stage.
  local t rc=0
  : >"$logs/tsan.log"
  for t in ConcurrencyTest.QueriesCancelsAndHandleChurnTogether \
           ParallelConnectionsTest.ASlowQueryDoesNotHoldUpAnotherConnection \
           ParallelConnectionsTest.StatementsOfOneConnectionFromTwoThreads \
           PooledConnectionsTest.PooledConnectionsMoveBetweenThreads \
           CrossConnectionCopyTest.CopiesInOppositeDirectionsDoNotDeadlock \
           FreeWhileInCallTest.FreeingAStatementOrItsConnectionWaitsForTheRunningCall \
           OneStatementTwoThreadsTest.CallsInterleaveAndEachGetsAReturnCode \
           FaultTest.ServiceKilledInTheMiddleOfAPageGives08S01AndANewConnectionWorksOnceBack \
           ReleaseOrderTest.ReleasesKeepTheirOrderBesideTheNextStatementAndBeforeTheLogout; do
    TSAN_OPTIONS="halt_on_error=0:exitcode=0:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp" \
      "$b/tests/reliability/zodbc_reliability_tests" --gtest_filter="$t" >>"$logs/tsan.log" 2>&1 ||
      rc=1
  done
  grep -q "FAILED" "$logs/tsan.log" && rc=1
  # Each report runs from its WARNING line to its SUMMARY line.
  if awk -v src="$root/src/" -v tests="$root/tests/" '
       /WARNING: ThreadSanitizer/ { inside = 1; ours = 0 }
       inside && (index($0, src) || index($0, tests) || /libzodbc/) { ours = 1 }
       /SUMMARY: ThreadSanitizer/ { if (ours) found = 1; inside = 0 }
       END { exit found ? 0 : 1 }' "$logs/tsan.log"; then
    echo "ThreadSanitizer reports in the driver or the tests: see $logs/tsan.log"
    rc=1
  fi
  return $rc
}

# Budgets (seconds) for a fresh build on 2 cores; on 15 cores the stages take about a fifth.
declare -A budget=([asan]=900 [fuzz]=420 [valgrind]=300 [tsan]=420)
stages=("$@")
[ "${#stages[@]}" -eq 0 ] && stages=(asan fuzz valgrind tsan)
failed=0
for s in "${stages[@]}"; do
  start=$(date +%s)
  # A stage that runs past its budget is stopped and fails (a hang is a failure too).
  export -f "stage_$s"
  export root jobs main_build logs
  if timeout --kill-after=20 "${budget[$s]}" bash -c "stage_$s"; then
    result=PASS
  else
    result=FAIL
    failed=1
    grep -hE "\*\*\*Failed|\*\*\*Timeout|FAILED|ERROR: |SUMMARY: |WARNING: ThreadSanitizer|definitely lost: [1-9]" \
      "$logs/$s"*.log 2>/dev/null | head -20
  fi
  echo "stage $s: $result ($(( $(date +%s) - start )) s; logs in $logs)"
done
exit $failed
