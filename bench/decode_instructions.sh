#!/usr/bin/env bash
# Instructions that decoding a virtual machine pool answer takes against a
# bare parse of the same text by the same parser, counted by valgrind's
# cachegrind (repeatable on a busy machine, unlike times), for every build
# directory given (default build/release), side by side.
#
#   bench/decode_instructions.sh [build-dir...]
#   MACHINES=2000 bench/decode_instructions.sh old new
#
# Each count is the program's total with the step minus the same program
# making only the pool (vm_pool_decode_bench --step none): the step alone.
# Target: decode / parse at most 2.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
[ ${#builds[@]} -eq 0 ] && builds=("$root/build/release")
machines=${MACHINES:-2000}
command -v valgrind >/dev/null || { echo "decode_instructions: valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions (Ir) of one run of the bench program with a step.
count() {
  local bench=$1 step=$2 out=$work/cg.out
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file="$out" "$bench" --step "$step" "$machines" \
    >/dev/null 2>"$work/valgrind.log" || { cat "$work/valgrind.log" >&2; exit 1; }
  awk '/^summary:/ { print $2 }' "$out"
}

printf '%-12s %9s %16s %16s %8s\n' build machines "parse Ir" "decode Ir" "decode/parse"
for b in "${builds[@]}"; do
  bench=$b/bench/vm_pool_decode_bench
  [ -x "$bench" ] || { echo "decode_instructions: no $bench" >&2; exit 1; }
  none=$(count "$bench" none)
  parse=$(( $(count "$bench" parse) - none ))
  decode=$(( $(count "$bench" decode) - none ))
  printf '%-12s %9d %16d %16d %8.2f\n' "$(basename "$b")" "$machines" "$parse" "$decode" \
    "$(echo "$decode / $parse" | bc -l)"
done
