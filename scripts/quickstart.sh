#!/usr/bin/env bash
# The quick start: builds the provider and corvane-sim, starts corvane-sim on a
# free loopback port, and runs examples/quickstart against it: apply (a
# network, a security group, an image, a template, a machine and an ACL rule),
# the machine's IP address, a second plan that must be empty, and destroy.
# Terraform uses the freshly built provider through a CLI configuration of its
# own (dev_overrides); nothing reaches the network.
#
# KEEP=1 keeps the simulator and the working folder (and skips the destroy),
# prints the line to `source` there so that terraform works in it, and the
# command that stops the simulator and removes the folder afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$(date +%s)
built=$start
step() { printf '\n==> %s\n' "$*"; }

# QUICKSTART_BUILD: use the provider and corvane-sim already built in that
# tree (the tests pass theirs) instead of building them.
if [ -n "${QUICKSTART_BUILD:-}" ]; then
  build=$QUICKSTART_BUILD
else
  step "Building the provider and corvane-sim"
  "$root/scripts/setup.sh"
  build=${BUILD_DIR:-$root/build}/release
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target terraform-provider-corvane corvane-sim -- --quiet
  built=$(date +%s)
  echo "built in $((built - start)) s"
fi

command -v terraform >/dev/null || { echo "quickstart: terraform is not on PATH" >&2; exit 1; }
# Colour only on a terminal: written to a file, the output stays plain text.
color=()
[ -t 1 ] || color=(-no-color)

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ "${KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

step "Starting corvane-sim"
# A fresh password for this run, in a file only we can read.
umask 077
head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$work/password"
mkfifo "$work/sim.out"
# alice is the second user the ACL rule lets manage the machine.
"$build/sim/corvane-sim" --port 0 --user admin --password-file "$work/password" \
  --extra-user alice --lifecycle-ms 200 >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
exec 3<"$work/sim.out"
read -r -t 20 endpoint <&3 || { echo "quickstart: corvane-sim did not start:" >&2; cat "$work/sim.log" >&2; exit 1; }
echo "corvane-sim (pid $sim_pid) listening at $endpoint"

cat >"$work/terraformrc" <<RC
provider_installation {
  dev_overrides {
    "corvane/corvane" = "$build/bin"
  }
  direct {}
}
RC
cp "$root"/examples/quickstart/*.tf "$work/"
# The environment that makes terraform work in the folder, for KEEP=1 users too.
cat >"$work/env.sh" <<ENV
export TF_CLI_CONFIG_FILE="$work/terraformrc" CHECKPOINT_DISABLE=1
export CORVANE_ENDPOINT="$endpoint" CORVANE_USERNAME=admin
export CORVANE_PASSWORD="\$(cat "$work/password")"
ENV
# shellcheck source=/dev/null
. "$work/env.sh"
export TF_IN_AUTOMATION=1
cd "$work"

step "terraform apply: network, security group, image, template, machine, ACL rule"
terraform apply -auto-approve -input=false "${color[@]}"

step "The machine's IP address"
terraform output -raw web_ip
echo

step "A second plan must be empty"
set +e
terraform plan -detailed-exitcode -input=false "${color[@]}" >"$work/plan.txt"
plan_rc=$?
set -e
if [ "$plan_rc" -ne 0 ]; then
  cat "$work/plan.txt"
  echo "quickstart: the second plan is not empty (exit code $plan_rc)" >&2
  exit 1
fi
echo "No changes: the cloud matches the configuration."

if [ "${KEEP:-0}" = 1 ]; then
  step "Kept for you to explore"
  echo "working folder: $work"
  echo "corvane-sim:    $endpoint (pid $sim_pid; stop it with: kill $sim_pid)"
  echo "to use terraform there:"
  echo "  cd $work && source env.sh && terraform plan"
  echo "when you are done, stop the simulator and remove the folder (it holds the simulator's password file):"
  echo "  kill $sim_pid && rm -rf $work"
  sim_pid=
  exit 0
fi

step "terraform destroy"
terraform destroy -auto-approve -input=false "${color[@]}"

echo
now=$(date +%s)
if [ "$built" -gt "$start" ]; then
  echo "quickstart: done in $((now - start)) s ($((built - start)) s of it the build, $((now - built)) s the run)"
else
  echo "quickstart: done in $((now - start)) s"
fi
