#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each for a short while
# (FUZZ_SECONDS, default 30; FUZZ_JOBS at a time, default 2) from seeds the test builders
# make. Skips, saying why, when clang or its sanitizer runtime (Debian: libclang-rt-14-dev)
# is not installed.
set -euo pipefail
cd "$(dirname "$0")/../.."

cxx=$(command -v clang++-14 || command -v clang++ || true)
cc=$(command -v clang-14 || command -v clang || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "fuzz: skipped, clang is not installed"
  exit 0
fi
if ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed"; then
  echo "fuzz: skipped, libclang-rt-14-dev (the sanitizer and libFuzzer runtime) is not installed"
  exit 0
fi

build=${FUZZ_BUILD:-build-fuzz}
CC=$cc CXX=$cxx cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVOLREC_BUILD_FUZZ=ON -DVOLREC_BUILD_BENCH=OFF -DVOLREC_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target fuzz_all
FUZZ_BUILD=$build FUZZ_JOBS=${FUZZ_JOBS:-2} bash fuzz/run.sh all "${FUZZ_SECONDS:-30}"
