#!/usr/bin/env bash
# Runs fuzz targets for a while each, one after the other, from seeds the test builders make.
#
#   fuzz/run.sh TARGET... SECONDS     e.g. fuzz/run.sh ps_search frame_info 600
#   fuzz/run.sh all SECONDS           every target that was built
#
# FUZZ_BUILD names the build folder (default build-fuzz, configured with clang and
# -DVOLREC_BUILD_FUZZ=ON); FUZZ_NICE a niceness for the runs; FUZZ_JOBS how many targets
# run at once (default 1); FUZZ_TIMEOUT the seconds one input may take (default 25). The corpus grows in
# $FUZZ_BUILD/corpus/<target>, crashes land in $FUZZ_BUILD/artifacts/, logs in
# $FUZZ_BUILD/fuzz-logs/. Prints executions and coverage per target; exits non-zero when a
# target found a crash, a leak or a timeout.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
nice_level=${FUZZ_NICE:-0}
# Seconds one input may take. libFuzzer measures wall time, so on a shared, loaded machine
# (or under a high niceness) give it more than the default.
unit_timeout=${FUZZ_TIMEOUT:-25}

if [ $# -lt 2 ]; then
  echo "usage: fuzz/run.sh TARGET... SECONDS" >&2
  exit 2
fi
seconds=${*: -1}
targets=("${@:1:$#-1}")
if [ "${targets[0]}" = all ]; then
  targets=()
  for exe in "$build"/fuzz/fuzz_*; do
    name=$(basename "$exe")
    [ "$name" = fuzz_seeds ] || targets+=("${name#fuzz_}")
  done
fi

mkdir -p "$build/corpus" "$build/artifacts" "$build/fuzz-logs"
"$build/fuzz/fuzz_seeds" "$build/corpus" "${targets[@]}" >/dev/null

# Runs one target; prints its line and leaves its status in $build/fuzz-logs/<t>.status.
run_target() {
  local t=$1 exe="$build/fuzz/fuzz_$1" log="$build/fuzz-logs/$1.log" status=ok
  if [ ! -x "$exe" ]; then
    echo "$t: not built ($exe)"
    echo FAILED >"$build/fuzz-logs/$t.status"
    return
  fi
  mkdir -p "$build/corpus/$t"
  # fuzz/<target>.flags: the target's own libFuzzer flags (lines not starting with #).
  local extra=()
  [ -f "fuzz/$t.flags" ] && mapfile -t extra < <(grep -v '^#' "fuzz/$t.flags")
  nice -n "$nice_level" "$exe" "${extra[@]}" -max_total_time="$seconds" -timeout="$unit_timeout" -rss_limit_mb=2560 \
    -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$build/artifacts/$t-" \
    "$build/corpus/$t" >"$log" 2>&1 || status=FAILED
  local done_line execs cov corp
  done_line=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  execs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$done_line" || true)
  corp=$(grep -oE 'corp: [0-9]+/[0-9]+[a-zA-Z]*' <<<"$done_line" || true)
  echo "$t: ${execs:-?} executions in ${seconds}s, ${cov:-cov ?}, ${corp:-corp ?}, $status"
  if [ "$status" != ok ]; then
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5 || true
  fi
  echo "$status" >"$build/fuzz-logs/$t.status"
}

# FUZZ_JOBS targets at a time (default 1).
jobs=${FUZZ_JOBS:-1}
running=0
for t in "${targets[@]}"; do
  rm -f "$build/fuzz-logs/$t.status"
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
for t in "${targets[@]}"; do
  [ "$(cat "$build/fuzz-logs/$t.status" 2>/dev/null)" = ok ] || failed=1
done
exit $failed
