#!/usr/bin/env bash
# The ASan stage's second run (scripts/reliability.sh) on a synthetic project: tests 1, 2 and 4
# of five fail, test 2 is excluded from the second run, and the second run must be exactly
# tests 1 and 4, by name: ctest --rerun-failed -E would number the tests again after the
# exclusion and run test 3 in place of test 4. Names hold '.', '/' and a near-twin ('a_t1'
# beside 'a.t1'), which an unescaped expression would also select.
#   rerun_selection.sh SOURCE_DIR
set -u
src="$1"
t="$(mktemp -d "${TMPDIR:-/tmp}/zodbc-rerun-XXXXXX")"
trap 'rm -rf "$t"' EXIT
mkdir -p "$t/project"
cat >"$t/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(rerun NONE)
enable_testing()
# Each test records its name when run; those named in FAILING fail.
foreach(name a.t1 skip_me t3 b/t4 a_t1)
  add_test(NAME ${name} COMMAND sh -c "echo '${name}' >>\"$RAN\"; case \" $FAILING \" in *' ${name} '*) exit 1;; esac")
endforeach()
CMAKE
cmake -S "$t/project" -B "$t/build" >/dev/null || { echo "FAIL: cmake"; exit 1; }
cd "$t/build"
RAN="$t/first" FAILING="a.t1 skip_me b/t4" ctest >/dev/null 2>&1
failed="$(cut -d: -f2 Testing/Temporary/LastTestsFailed.log | sort | tr '\n' ' ')"
[ "$failed" = "a.t1 b/t4 skip_me " ] || { echo "FAIL: the first run failed: $failed"; exit 1; }

regex="$(bash "$src/scripts/rerun_regex.sh" Testing/Temporary/LastTestsFailed.log '^skip_me$')"
# The second run: the same tests now pass, as the preloaded runtimes let them in the stage.
RAN="$t/second" FAILING="" ctest -R "$regex" >/dev/null 2>&1 || { echo "FAIL: the second run failed"; exit 1; }
ran="$(sort "$t/second" | tr '\n' ' ')"
if [ "$ran" != "a.t1 b/t4 " ]; then
  echo "FAIL: the second run ran '$ran' (expression $regex), not 'a.t1 b/t4'"
  exit 1
fi
# Nothing left after the exclusion: no expression, so no second run.
printf '2:skip_me\n' >"$t/only-excluded.log"
[ -z "$(bash "$src/scripts/rerun_regex.sh" "$t/only-excluded.log" '^skip_me$')" ] ||
  { echo "FAIL: an expression for an excluded test only"; exit 1; }
echo "rerun selection: ok ($regex)"
