#!/usr/bin/env bash
# Installs what is missing (on Debian, as root), configures, builds and runs every test.
# Usage: scripts/test.sh            the suite (GCC, Release), again under AddressSanitizer+UBSan
#                                   and with clang, then the steps of scripts/test.d/
#        VOLREC_QUICK=1 scripts/test.sh   the suite once, then the steps of scripts/test.d/
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-deps.sh"

jobs=$(nproc 2>/dev/null || echo 2)

# step NAME COMMAND...: runs one step and says how long it took.
step() {
  local name=$1; shift
  local t0=$SECONDS
  echo "== $name"
  "$@"
  echo "== $name: $((SECONDS - t0)) s"
}

# Warnings are errors here, for every compiler and configuration CI builds.
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVOLREC_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

# The main build is an optimised release build (GCC's -O3 warnings), with line tables for the
# valgrind step, which reuses it. Every build here gets line tables alone (-g1): reports name
# the file and line of each frame, and full debug information, which no step reads, cost a
# third of the compile time.
step "build and test (GCC, Release)" \
  run_suite build -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g1 -DCMAKE_CXX_FLAGS=-g1

if [ "${VOLREC_QUICK:-0}" != 1 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  step "build and test under AddressSanitizer and UndefinedBehaviorSanitizer (GCC, Debug)" \
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DVOLREC_SANITIZE=address,undefined -DVOLREC_BUILD_BENCH=OFF
  unset ASAN_OPTIONS UBSAN_OPTIONS
  cc=$(command -v clang-14 || command -v clang || true)
  cxx=$(command -v clang++-14 || command -v clang++ || true)
  if [ -n "$cc" ] && [ -n "$cxx" ]; then
    clang_suite() {
      CC=$cc CXX=$cxx run_suite build-clang -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 \
        -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVOLREC_BUILD_BENCH=OFF
    }
    step "build and test (clang, Debug)" clang_suite
  else
    echo "== clang build: skipped, clang is not installed"
  fi
fi
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  step "$extra" bash "$extra"
done
echo "== all tests passed in $SECONDS s"
