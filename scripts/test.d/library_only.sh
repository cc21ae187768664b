#!/usr/bin/env bash
# What each product part compiles, read from the compile commands of a configured build
# (nothing is built): the library alone compiles nothing outside src/, and the tool adds only
# its own sources and the disk writers, never test code. Also that warnings are errors only
# where VOLREC_WERROR asks.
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

# Warnings are errors only when VOLREC_WERROR asks, and a caller's -Wno-error still wins.
# The commands are taken whole before the search: a search that stops at its first match
# would close the pipe on ninja, and pipefail would report that as a failure.
one_compile() {
  local commands
  commands=$(ninja -C "$1" -t commands)
  grep -m1 -E ' -c [^ ]+/src/core/[^ ]+\.cpp' <<<"$commands"
}
if grep -q -- '-Werror' <<<"$(one_compile "$base")"; then
  echo "a default build makes warnings errors" >&2
  exit 1
fi
cmake -S . -B "$base-werror" -G Ninja -DVOLREC_BUILD_TESTS=OFF -DVOLREC_BUILD_TOOLS=OFF \
  -DVOLREC_BUILD_BENCH=OFF -DVOLREC_WERROR=ON -DCMAKE_CXX_FLAGS=-Wno-error >/dev/null
flags=$(one_compile "$base-werror")
if ! grep -qE -- '-Werror .*-Wno-error' <<<"$flags"; then
  echo "-DCMAKE_CXX_FLAGS=-Wno-error does not override VOLREC_WERROR: $flags" >&2
  exit 1
fi
echo "warnings: errors only with VOLREC_WERROR, and -Wno-error overrides it"
