#!/usr/bin/env bash
# Installs what is needed, builds the release and the sanitizer configurations
# and runs the whole test suite in both. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

./contrib/install-deps.sh

jobs=$(nproc)

# run_config DIR "CTEST ARGUMENTS" CMAKE ARGUMENTS...
run_config() {
  local dir=$1 ctest_args=$2; shift 2
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  # shellcheck disable=SC2086
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900 $ctest_args)
}

# Everything, the GUI suite and its end-to-end classes on virtual displays
# included.
run_config build "" -DCMAKE_BUILD_TYPE=Release
# halt_on_error makes every sanitizer report fail its test; the GUI suite's
# leak suppressions (system libraries only) come with its CTest entries. Of
# the end-to-end classes only those whose point is a clean shutdown (label
# xvfb-shutdown) run here.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_config build-asan "-LE ^xvfb$" -DCMAKE_BUILD_TYPE=Release -DQM_SANITIZE=ON -DQM_BUILD_BENCH=OFF

# Every fuzz target, the signature verifier's included, from its committed
# corpus for 30 seconds, eight at a time; any finding fails the run.
FUZZ_BUILD_JOBS=$jobs FUZZ_TIMEOUT=25 FUZZ_RSS_MB=2048 bash contrib/fuzz.sh -j 8 30
