#!/usr/bin/env bash
# Runs the test suites under valgrind memcheck: any invalid access, use of uninitialised
# memory or leak fails. Reuses the suite's build folder (build, as scripts/test.sh makes it).
# Death tests fork and abort on purpose, so they stay out; the stream suites' thread checks
# are ThreadSanitizer's job. The fault sweep repeats whole operations thousands of times:
# it runs under AddressSanitizer's leak checker in the sanitizer pass instead.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v valgrind >/dev/null; then
  echo "valgrind: skipped, valgrind is not installed"
  exit 0
fi
build=${VOLREC_BUILD_DIR:-build}
if [ ! -d "$build/tests" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

logs=$build/valgrind-logs
mkdir -p "$logs"
run_one() {
  local exe=$1 name filter='-*DeathTest*'
  name=$(basename "$exe")
  [ "$name" = test_reliability ] && filter='-*DeathTest*:*FaultSweep*'

  # Fair scheduling: valgrind runs one thread at a time, and without it a thread polling for
  # another can keep the processor from it. A suite that hangs fails after
  # VOLREC_VALGRIND_TIMEOUT seconds rather than holding CI.
  if timeout "${VOLREC_VALGRIND_TIMEOUT:-1200}" \
       valgrind --quiet --fair-sched=yes --error-exitcode=99 --leak-check=full \
       --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
       --track-origins=yes --num-callers=30 --suppressions=scripts/test.d/valgrind.supp \
       "$exe" --gtest_filter="$filter" --gtest_brief=1 >"$logs/$name.log" 2>&1; then
    echo "valgrind: $name clean"
  else
    local rc=$?
    [ "$rc" = 124 ] && echo "valgrind: $name timed out after ${VOLREC_VALGRIND_TIMEOUT:-1200} s"
    echo "valgrind: $name FAILED (see $logs/$name.log)"
    tail -40 "$logs/$name.log"
    return 1
  fi
}
export -f run_one
export logs
export VOLREC_VALGRIND_TIMEOUT
find "$build/tests" -maxdepth 1 -type f -name 'test_*' -perm -u+x | sort |
  xargs -P "$(nproc 2>/dev/null || echo 2)" -I{} bash -c 'run_one "$@"' _ {}
