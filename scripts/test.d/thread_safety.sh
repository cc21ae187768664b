#!/usr/bin/env bash
# Checks the library's lock annotations with clang's -Wthread-safety: a field marked
# GUARDED_BY is touched only with its lock held, a function marked REQUIRES is called only
# with it. A syntax-only pass over src/ (seconds, no build); skipped without clang.
set -euo pipefail
cd "$(dirname "$0")/../.."

cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "thread-safety: skipped, clang is not installed"
  exit 0
fi
find src -name '*.cpp' -print0 | sort -z |
  xargs -0 -n 8 -P "$(nproc 2>/dev/null || echo 2)" \
    "$cxx" -std=c++20 -fsyntax-only -Wthread-safety -Werror -Isrc -Iinclude
echo "thread-safety: lock annotations hold"
