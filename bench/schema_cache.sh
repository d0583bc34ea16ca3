#!/usr/bin/env bash
# `terraform plan` of a configuration with three aliased provider blocks (each
# with a security group in the state), measured through the real host
# (terraform on PATH) against a local corvane-sim, for every provider build
# given (a build directory holding bin/terraform-provider-corvane; the default
# is build/release): give the build of an older commit first and the new one
# after it to see before and after. A host that may reuse a provider's cached
# schema asks each new provider process for it only when the provider does not
# announce that the call is optional.
#
# For each build: the median and mean wall time of RUNS plans (default 10),
# the provider processes each plan started, and the schema calls they served
# the provider served (the host's schema requests less those it answered from
# its cache, from its TRACE log).
#
#   bench/schema_cache.sh [build-dir...]
#   RUNS=20 bench/schema_cache.sh /tmp/old build/release
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
[ ${#builds[@]} -eq 0 ] && builds=("$root/build/release")
runs=${RUNS:-10}
sim=$root/build/release/sim/corvane-sim
[ -x "$sim" ] || sim=${builds[0]}/sim/corvane-sim

command -v terraform >/dev/null || { echo "schema_cache: terraform is not on PATH" >&2; exit 1; }
for b in "${builds[@]}"; do
  [ -x "$b/bin/terraform-provider-corvane" ] || { echo "schema_cache: no provider in $b/bin" >&2; exit 1; }
done
[ -x "$sim" ] || { echo "schema_cache: no simulator at $sim" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

umask 077
head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$work/password"
mkfifo "$work/sim.out"
"$sim" --port 0 --user admin --password-file "$work/password" --lifecycle-ms 0 \
  >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
exec 3<"$work/sim.out"
read -r -t 20 endpoint <&3 || { echo "schema_cache: corvane-sim did not start" >&2; cat "$work/sim.log" >&2; exit 1; }

export CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1
export CORVANE_ENDPOINT="$endpoint" CORVANE_USERNAME=admin
CORVANE_PASSWORD=$(cat "$work/password")
export CORVANE_PASSWORD

n=0
for build in "${builds[@]}"; do
  n=$((n + 1))
  dir=$work/b$n
  mkdir -p "$dir/wrap"
  # The host starts this wrapper: it counts the provider processes.
  cat >"$dir/wrap/terraform-provider-corvane" <<SH
#!/bin/sh
echo started >>"$dir/starts"
exec "$build/bin/terraform-provider-corvane" "\$@"
SH
  chmod +x "$dir/wrap/terraform-provider-corvane"
  cat >"$dir/terraformrc" <<RC
provider_installation {
  dev_overrides {
    "corvane/corvane" = "$dir/wrap"
  }
  direct {}
}
RC
  {
    echo 'terraform {'
    echo '  required_providers {'
    echo '    corvane = { source = "corvane/corvane" }'
    echo '  }'
    echo '}'
    for a in one two three; do
      cat <<TF
provider "corvane" {
  alias = "$a"
}
resource "corvane_security_group" "$a" {
  provider = corvane.$a
  name     = "sc-$n-$a"
  rule {
    protocol  = "ALL"
    rule_type = "OUTBOUND"
  }
}
TF
    done
  } >"$dir/main.tf"
  export TF_CLI_CONFIG_FILE=$dir/terraformrc
  (cd "$dir" && terraform apply -auto-approve -no-color >"$dir/apply.out" 2>&1) ||
    { echo "schema_cache: the apply failed" >&2; cat "$dir/apply.out" >&2; exit 1; }
  times=()
  : >"$dir/schema.log"
  for _ in $(seq "$runs"); do
    rm -f "$dir/starts" "$dir/trace.log"
    start=$(date +%s%N)
    (cd "$dir" && TF_LOG=TRACE TF_LOG_PATH="$dir/trace.log" terraform plan -no-color -detailed-exitcode \
      >"$dir/plan.out" 2>&1) || { echo "schema_cache: the plan failed or is not empty" >&2; cat "$dir/plan.out" >&2; exit 1; }
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
    starts=$(wc -l <"$dir/starts")
    asked=$(grep -c 'GRPCProvider: GetProviderSchema' "$dir/trace.log" || true)
    cached=$(grep -c 'GRPCProvider: returning cached schema' "$dir/trace.log" || true)
    echo "$starts $((asked - cached))" >>"$dir/schema.log"
  done
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  median=$(echo "$sorted" | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')
  mean=$(echo "$sorted" | awk '{ s += $1 } END { printf "%.0f", s / NR }')
  read -r starts schemas < <(tail -1 "$dir/schema.log")
  printf '%s: plan with 3 aliased providers, %d runs: median %s ms, mean %s ms; per plan %s provider processes, %s schema calls\n' \
    "$build" "$runs" "$median" "$mean" "$starts" "$schemas"
done
