#!/usr/bin/env bash
# Installs what is missing (on Debian, as root), configures, builds and runs every test.
# Usage: scripts/test.sh            the suite, then again under AddressSanitizer+UBSan
#        VOLREC_QUICK=1 scripts/test.sh   the suite once, without the sanitizer pass
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-deps.sh"

jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

echo "== build and test"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ "${VOLREC_QUICK:-0}" != 1 ]; then
  echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVOLREC_SANITIZE=address,undefined \
      -DVOLREC_BUILD_BENCH=OFF
fi
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  bash "$extra"
done
echo "== all tests passed"
