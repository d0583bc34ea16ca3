#!/usr/bin/env bash
# Builds everything and runs the whole test suite:
#  1. a release build: every test (unit, simulator, integration, end to end);
#     the benchmarks are built, not run;
#  2. a build under AddressSanitizer and UBSan (clang when present): the unit
#     tests again, and every fuzz target for FUZZ_SECONDS (default 60) each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

jobs=${JOBS:-$(nproc)}
# Output stays short: the build prints only warnings and errors, each test run
# only its failures (with their output) and its summary; VERBOSE=1 shows all.
verbose=${VERBOSE:-0}
quiet=()
[ "$verbose" = 1 ] || quiet=(-- --quiet)
run_tests() {  # run_tests NAME CTEST-ARGS...
  local name=$1 log
  shift
  log=$(mktemp)
  if ctest "$@" --output-on-failure >"$log" 2>&1; then
    if [ "$verbose" = 1 ]; then cat "$log"; else grep -E '^(100% tests passed|Total Test time)' "$log" | sed "s/^/$name: /"; fi
    rm -f "$log"
  else
    grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$log"
    echo "$name: FAILED (full log: $log)"
    return 1
  fi
}
fuzz_seconds=${FUZZ_SECONDS:-60}
build=${BUILD_DIR:-$root/build}

if command -v terraform >/dev/null; then
  tf_version=$(terraform version 2>&1 || true)
  grep -m1 '^Terraform v' <<<"$tf_version" || true
else
  echo "terraform: not on PATH (end-to-end tests will be skipped)"
fi
# The oldest supported host (0.13), when ../shared carries it; the end-to-end
# tests run under it too, and skip with the reason without it.
if [ -z "${CORVANE_OLD_HOST:-}" ] && [ -x "$root/../shared/hosts/unpack-old-host" ]; then
  CORVANE_OLD_HOST=$("$root/../shared/hosts/unpack-old-host" "$build/hosts")
  export CORVANE_OLD_HOST
fi
echo "old host: ${CORVANE_OLD_HOST:-none (its end-to-end tests will be skipped)}"

cmake -S "$root" -B "$build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/release" -j"$jobs" "${quiet[@]}"
run_tests release --test-dir "$build/release" -j"$jobs" --timeout 600

# -g1: line tables for the sanitizers' stack traces, at a fraction of -g's build time.
san_flags=(-DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1)
if command -v clang++ >/dev/null; then
  san_flags+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_FUZZ=ON)
fi
cmake -S "$root" -B "$build/sanitize" -G Ninja "${san_flags[@]}" >/dev/null
cmake --build "$build/sanitize" -j"$jobs" --target unit_tests "${quiet[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests sanitize --test-dir "$build/sanitize" -j"$jobs" -L unit --timeout 600

if [ -d "$build/sanitize/fuzz" ]; then
  "$root/scripts/fuzz.sh" "$build/sanitize/fuzz" "$fuzz_seconds"
fi
