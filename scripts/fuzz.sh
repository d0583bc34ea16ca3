#!/usr/bin/env bash
# fuzz.sh DIR SECONDS: runs every fuzz target in DIR (files named fuzz_*) for
# SECONDS each, all at once, starting from the seeds in fuzz/corpus/<target>.
# Fails when any target finds a crash, a leak or a sanitizer report.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1 seconds=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=() names=()
for t in "$dir"/fuzz_*; do
  [ -x "$t" ] && [ -f "$t" ] || continue
  name=$(basename "$t")
  mkdir -p "$work/$name"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  (cd "$work/$name" && "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
       "$work/$name" "${seeds[@]}" >"$work/$name.log" 2>&1) &
  pids+=($!) names+=("$name")
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/${names[$i]}.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz ${names[$i]}: FAILED"; tail -n 60 "$work/${names[$i]}.log"; status=1
  fi
done
exit $status
