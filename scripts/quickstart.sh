#!/usr/bin/env bash
# The quick start: builds the provider and corvane-sim, starts corvane-sim on a
# free loopback port, and runs `terraform apply` then `terraform destroy` of
# examples/quickstart against it. Terraform uses the freshly built provider
# through a CLI configuration of its own (dev_overrides); nothing reaches the
# network. KEEP=1 leaves the simulator and the working folder in place.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build=${BUILD_DIR:-$root/build}/release

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target terraform-provider-corvane corvane-sim

command -v terraform >/dev/null || { echo "quickstart: terraform is not on PATH" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ "${KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

# A fresh password for this run, in a file only we can read.
umask 077
head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$work/password"

mkfifo "$work/sim.out"
"$build/sim/corvane-sim" --port 0 --user admin --password-file "$work/password" \
  --lifecycle-ms 200 >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
exec 3<"$work/sim.out"
read -r -t 20 endpoint <&3 || { echo "quickstart: corvane-sim did not start:" >&2; cat "$work/sim.log" >&2; exit 1; }
echo "corvane-sim listening at $endpoint"

cat >"$work/terraformrc" <<RC
provider_installation {
  dev_overrides {
    "corvane/corvane" = "$build/bin"
  }
  direct {}
}
RC
cp "$root"/examples/quickstart/*.tf "$work/"

export TF_CLI_CONFIG_FILE="$work/terraformrc" CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1
export CORVANE_ENDPOINT="$endpoint" CORVANE_USERNAME=admin
CORVANE_PASSWORD=$(cat "$work/password")
export CORVANE_PASSWORD

cd "$work"
terraform apply -auto-approve -input=false
terraform state list
if [ "${KEEP:-0}" = 1 ]; then
  echo "kept: working folder $work, corvane-sim at $endpoint (pid $sim_pid)"
  sim_pid=
  exit 0
fi
terraform destroy -auto-approve -input=false
