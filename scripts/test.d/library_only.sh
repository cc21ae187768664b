#!/usr/bin/env bash
# What each product part compiles, read from the compile commands of a configured build
# (nothing is built): the library alone compiles nothing outside src/, and the tool adds only
# its own sources and the disk writers, never test code.
set -euo pipefail
cd "$(dirname "$0")/../.."

root=$(pwd)
base=${VOLREC_LIBONLY_BUILD_DIR:-build-libonly}

# compiled_outside <build dir> <allowed folders...>: the sources of the build outside them.
compiled_outside() {
  local dir=$1; shift
  local compiled
  compiled=$(ninja -C "$dir" -t commands | grep -oE ' -c [^ ]+' | sed 's/^ -c //' | sort -u)
  if [ -z "$compiled" ]; then
    echo "$dir: no compile command found" >&2
    return 1
  fi
  local pattern
  pattern=$(printf "^$root/%s/|" "$@")
  grep -vE "${pattern%|}" <<<"$compiled" || true
}

check() {
  local what=$1 dir=$2; shift 2
  local outside
  outside=$(compiled_outside "$dir" "$@")
  if [ -n "$outside" ]; then
    echo "$what compiles files outside $*:" >&2
    echo "$outside" >&2
    exit 1
  fi
  echo "$what: every source under $*"
}

cmake -S . -B "$base" -G Ninja -DVOLREC_BUILD_TESTS=OFF -DVOLREC_BUILD_TOOLS=OFF \
  -DVOLREC_BUILD_BENCH=OFF -DVOLREC_BUILD_FUZZ=OFF >/dev/null
check "library-only build" "$base" src

cmake -S . -B "$base-tool" -G Ninja -DVOLREC_BUILD_TESTS=OFF -DVOLREC_BUILD_TOOLS=ON \
  -DVOLREC_BUILD_BENCH=OFF -DVOLREC_BUILD_FUZZ=OFF >/dev/null
check "library and tool build" "$base-tool" src writers tools
