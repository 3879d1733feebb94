#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs every target, or the ones named,
# for the given number of seconds each (default 60), starting from its
# committed corpus. New inputs go to build-fuzz/corpus/<name>, findings to
# build-fuzz/findings/; the committed corpus is only read.
#
#   contrib/fuzz.sh [seconds] [name ...]     e.g. contrib/fuzz.sh 600 verify
#
# Extra libFuzzer flags can be passed in FUZZ_FLAGS (e.g. "-jobs=4 -workers=4").
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQM_FUZZ=ON -DQM_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for source in src/test/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    names+=("${name#fuzz_}")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$build/findings"
for name in "${names[@]}"; do
  work="$build/corpus/$name"
  seeds="src/test/fuzz/corpus/$name"
  mkdir -p "$work" "$seeds"
  echo "== fuzz_$name for ${seconds}s"
  # shellcheck disable=SC2086
  "$build/src/test/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name-" ${FUZZ_FLAGS:-} "$work" "$seeds"
done
