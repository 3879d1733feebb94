#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs every target, or the ones named,
# for the given number of seconds each (default 60), starting from its
# committed corpus. New inputs go to build-fuzz/corpus/<name>, findings to
# build-fuzz/findings/, each run's output to build-fuzz/logs/<name>.log; the
# committed corpus is only read.
#
#   contrib/fuzz.sh [-j N] [seconds] [name ...]   e.g. contrib/fuzz.sh -j 8 30
#
# -j N (or FUZZ_JOBS=N) runs N targets at a time; one at a time shows the
# output as it comes. The script exits non-zero when any target found a
# crash, a leak, a time-out or an out-of-memory, and names them.
#
# Per input, a target may take FUZZ_TIMEOUT seconds (default 25) and
# FUZZ_RSS_MB megabytes (default 2048). The build uses FUZZ_BUILD_JOBS
# compile jobs (default: all processors). Extra libFuzzer flags can be
# passed in FUZZ_FLAGS.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${FUZZ_JOBS:-1}
if [ "${1:-}" = "-j" ]; then
  jobs=${2:?-j needs a number}
  shift 2
fi
case "$jobs" in
  '' | *[!0-9]* | 0) echo "fuzz.sh: bad number of parallel targets: $jobs" >&2; exit 2 ;;
esac
seconds=${1:-60}
shift || true
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQM_FUZZ=ON -DQM_BUILD_TESTS=OFF
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for source in src/test/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    names+=("${name#fuzz_}")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$build/findings" "$build/logs"

# One target's run; its exit status is libFuzzer's (0: nothing found).
run_target() {
  local name=$1
  local work="$build/corpus/$name"
  local seeds="src/test/fuzz/corpus/$name"
  mkdir -p "$work" "$seeds"
  # shellcheck disable=SC2086
  "$build/src/test/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout="${FUZZ_TIMEOUT:-25}" -rss_limit_mb="${FUZZ_RSS_MB:-2048}" \
    -artifact_prefix="$build/findings/$name-" ${FUZZ_FLAGS:-} "$work" "$seeds"
}

# Executions per second and in all, from the final statistics of a log.
summary() {
  local log="$build/logs/$1.log"
  local execs rate
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  echo "${execs:-?} executions, ${rate:-?} exec/s"
}

failed=()
declare -A pids=()

# Waits for one running target and records its result.
reap() {
  local pid name status=0
  wait -n -p pid || status=$?
  name=${pids[$pid]}
  unset "pids[$pid]"
  if [ "$status" -eq 0 ]; then
    echo "== fuzz_$name passed: $(summary "$name")"
  else
    echo "== fuzz_$name FAILED (status $status), see $build/logs/$name.log:"
    grep -E 'FUZZ FAILURE|ERROR: |SUMMARY: |Test unit written' "$build/logs/$name.log" | head -n 8 || true
    failed+=("$name")
  fi
}

for name in "${names[@]}"; do
  if [ ! -x "$build/src/test/fuzz/fuzz_$name" ]; then
    echo "== fuzz_$name: no such target" >&2
    failed+=("$name")
    continue
  fi
  if [ "$jobs" -eq 1 ]; then
    echo "== fuzz_$name for ${seconds}s"
    status=0
    run_target "$name" 2>&1 | tee "$build/logs/$name.log" || status=$?
    if [ "$status" -eq 0 ]; then
      echo "== fuzz_$name passed: $(summary "$name")"
    else
      failed+=("$name")
    fi
    continue
  fi
  while [ ${#pids[@]} -ge "$jobs" ]; do
    reap
  done
  echo "== fuzz_$name for ${seconds}s"
  run_target "$name" >"$build/logs/$name.log" 2>&1 &
  pids[$!]=$name
done
while [ ${#pids[@]} -gt 0 ]; do
  reap
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings or failures in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: ${#names[@]} targets, no findings"
