#!/usr/bin/env bash
# Builds the stream tests (and the image streams) under ThreadSanitizer in a folder of their own and runs them: the
# streams are where caller threads and worker threads meet, and any report fails the step. The disk layer's tests
# run too: threads share one handle for positioned reads there; a close racing a search's drain; and
# the handle table's borrows, which name their slot with plain stores and rely on a close's barrier.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${VOLREC_TSAN_BUILD_DIR:-build-tsan}
# Line tables alone (-g1): a report names each frame's file and line.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DVOLREC_SANITIZE=thread -DVOLREC_WERROR=ON \
  -DVOLREC_BUILD_BENCH=OFF -DVOLREC_BUILD_TOOLS=OFF -DVOLREC_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target test_stream test_api test_image test_disk test_core

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# Death tests re-run the binary instead of forking a process that has threads.
export GTEST_DEATH_TEST_STYLE=threadsafe
# A hang fails after VOLREC_TSAN_TIMEOUT seconds rather than holding CI.
limit=${VOLREC_TSAN_TIMEOUT:-900}
timeout "$limit" "$build/tests/test_stream" --gtest_brief=1
timeout "$limit" "$build/tests/test_disk" --gtest_brief=1
timeout "$limit" "$build/tests/test_api" --gtest_filter='Stream*:DiskRefusals*:FileSearchApi.CloseRacing*' --gtest_brief=1
timeout "$limit" "$build/tests/test_core" --gtest_filter='HandleTable*' --gtest_brief=1
# Streams of one image at once: its lock keeps the Sleuth Kit and libewf to one reader.
timeout "$limit" "$build/tests/test_image" --gtest_filter='ImageThreads*:ImageSeam*' --gtest_brief=1
echo "tsan: stream tests clean"
