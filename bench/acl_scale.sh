#!/usr/bin/env bash
# Parallel operations and refresh at scale, measured through the real host
# (terraform on PATH) against a local corvane-sim. Prints, for each provider
# build given (a build directory holding bin/terraform-provider-corvane; the
# default is build/release), in the same run:
#
#  1. apply of N corvane_acl rules (default 200) with a simulator delay of D ms
#     (default 100) on every call, at -parallelism 1, 10 and 50: wall time and
#     the calls the simulator served. Operations of different resources must
#     not wait for one another inside the provider, so the time falls with the
#     parallelism.
#  2. refresh (apply -refresh-only) of R rules (default 5000) at
#     -parallelism=50, without delay: wall time and the pool calls
#     ("crv.acl.info") it made. The rules are created once, by the first build,
#     and every build refreshes the same state.
#
#   bench/acl_scale.sh [build-dir...]
#   ACLS=200 DELAY_MS=100 REFRESH_ACLS=5000 PARALLELISMS="1 10 50" bench/acl_scale.sh
#
# The simulator comes from the first build directory. Nothing reaches the
# network: the simulator listens on loopback, the host uses the builds
# through dev_overrides.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
[ ${#builds[@]} -eq 0 ] && builds=("$root/build/release")
acls=${ACLS:-200}
delay_ms=${DELAY_MS:-100}
refresh_acls=${REFRESH_ACLS:-5000}
parallelisms=${PARALLELISMS:-"1 10 50"}
sim=${builds[0]}/sim/corvane-sim

command -v terraform >/dev/null || { echo "acl_scale: terraform is not on PATH" >&2; exit 1; }
for b in "${builds[@]}"; do
  [ -x "$b/bin/terraform-provider-corvane" ] || { echo "acl_scale: no provider in $b/bin" >&2; exit 1; }
done
[ -x "$sim" ] || { echo "acl_scale: no simulator at $sim" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

umask 077
head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$work/password"
mkfifo "$work/sim.out"
"$sim" --port 0 --user admin --password-file "$work/password" --threads 256 --lifecycle-ms 0 \
  >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
exec 3<"$work/sim.out"
read -r -t 20 endpoint <&3 || { echo "acl_scale: corvane-sim did not start" >&2; cat "$work/sim.log" >&2; exit 1; }

export CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1
export CORVANE_ENDPOINT="$endpoint" CORVANE_USERNAME=admin
CORVANE_PASSWORD=$(cat "$work/password")
export CORVANE_PASSWORD

# One XML-RPC call to the simulator's control methods; prints the answer.
sim_call() {
  local method=$1 params=$2
  curl -s --noproxy '*' -H 'Content-Type: text/xml' --data-binary @- "$endpoint" <<XML
<?xml version="1.0"?><methodCall><methodName>$method</methodName><params>
<param><value><string>admin:$CORVANE_PASSWORD</string></value></param>$params</params></methodCall>
XML
}
# Calls served so far: of `method`, or of every cloud method (from the JSON
# object sim.calls answers).
sim_counts() { sim_call sim.calls "" | sed -e 's/&quot;/"/g' | grep -o '"crv[^"]*":[0-9]*' || true; }
calls_of() { echo "0$(sim_counts | grep "^\"$1\":" | cut -d: -f2)" | sed 's/^0\([0-9]\)/\1/'; }
all_calls() { echo "0$(sim_counts | cut -d: -f2 | sed 's/^/+/' | tr -d '\n')" | bc; }
set_delay() {
  sim_call sim.fault "<param><value><string>*</string></value></param>
<param><value><string>clear</string></value></param><param><value><int>0</int></value></param>" >/dev/null
  if [ "$1" -gt 0 ]; then
    sim_call sim.fault "<param><value><string>*</string></value></param>
<param><value><string>delay</string></value></param><param><value><int>-1</int></value></param>
<param><value><int>$1</int></value></param>" >/dev/null
  fi
}

# A working folder using the provider of build $1 with $2 rules.
setup() {
  local dir=$1 build=$2 n=$3
  mkdir -p "$dir"
  cat >"$dir/terraformrc" <<RC
provider_installation {
  dev_overrides {
    "corvane/corvane" = "$build/bin"
  }
  direct {}
}
RC
  cat >"$dir/main.tf" <<TF
terraform {
  required_providers {
    corvane = { source = "corvane/corvane" }
  }
}
provider "corvane" {}
resource "corvane_acl" "r" {
  count    = $n
  user     = "#\${count.index + 1000}"
  resource = "VM/#\${count.index}"
  rights   = "USE"
}
TF
}

now() { date +%s.%N; }
tf() {
  local dir=$1
  shift
  (cd "$dir" && TF_CLI_CONFIG_FILE="$dir/terraformrc" terraform "$@" -input=false -no-color >"$dir/last.log" 2>&1) || {
    echo "acl_scale: terraform $* failed in $dir:" >&2
    tail -20 "$dir/last.log" >&2
    exit 1
  }
}

echo "Parallel operations: apply of $acls corvane_acl rules, ${delay_ms} ms simulator delay per call"
printf '%-48s %12s %10s %10s\n' "provider" "parallelism" "wall s" "calls"
for b in "${builds[@]}"; do
  for p in $parallelisms; do
    dir=$work/par-$(basename "$b")-$p
    setup "$dir" "$b" "$acls"
    set_delay "$delay_ms"
    before=$(all_calls)
    t0=$(now)
    tf "$dir" apply -auto-approve -parallelism="$p"
    t1=$(now)
    after=$(all_calls)
    printf '%-48s %12s %10.2f %10s\n' "$b" "$p" "$(echo "$t1 - $t0" | bc)" "$((after - before))"
    set_delay 0
    tf "$dir" destroy -auto-approve -parallelism=50
  done
done

echo
echo "Refresh at scale: apply -refresh-only of $refresh_acls rules at -parallelism=50, no delay"
set_delay 0
made=$work/refresh-create
setup "$made" "${builds[0]}" "$refresh_acls"
tf "$made" apply -auto-approve -parallelism=50
printf '%-48s %10s %12s %10s\n' "provider" "wall s" "pool calls" "all calls"
for b in "${builds[@]}"; do
  dir=$work/refresh-$(basename "$b")
  setup "$dir" "$b" "$refresh_acls"
  cp "$made/terraform.tfstate" "$dir/"
  pool_before=$(calls_of crv.acl.info)
  before=$(all_calls)
  t0=$(now)
  tf "$dir" apply -refresh-only -auto-approve -parallelism=50
  t1=$(now)
  pool_after=$(calls_of crv.acl.info)
  after=$(all_calls)
  printf '%-48s %10.2f %12s %10s\n' "$b" "$(echo "$t1 - $t0" | bc)" "$((pool_after - pool_before))" "$((after - before))"
done
