#!/usr/bin/env bash
# The host's complaints about the provider's plans and results, counted in its
# logs, for every provider build given (a build directory holding
# bin/terraform-provider-corvane; the default is build/release): give the
# build of an older commit first and the new one after it to see before and
# after. The host (terraform on PATH) runs against a local corvane-sim:
#
#   1. an apply of every resource type (the examples of the quick start's
#      shape: network and reservation, security group, image, template,
#      machine, ACL rule, groups, data center, machine group), a plan, and a
#      change of the machine's memory applied with its replacement;
#   2. a template moved to another group while a security group's description
#      names the template's group (gname), applied once, then planned again;
#   3. a destroy.
#
# Each step runs twice, with TF_LOG=WARN and TF_LOG=TRACE, each in a fresh
# folder and simulator. For each log: its [WARN] lines, the lines in which the
# host tolerates a plan or a result because the provider declared the legacy
# type system, the host's errors about invalid plans or results, and the
# commands that failed (a plan after the group change that is not empty: the
# dependent kept the old group name; a build that lets the host hold it to
# every plan fails where it planned what it did not do).
#
#   bench/host_complaints.sh [build-dir...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
[ ${#builds[@]} -eq 0 ] && builds=("$root/build/release")
sim=$root/build/release/sim/corvane-sim
command -v terraform >/dev/null || { echo "host_complaints: terraform is not on PATH" >&2; exit 1; }
[ -x "$sim" ] || { echo "host_complaints: no simulator at $sim" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
umask 077
export CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1

start_sim() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$work/password"
  rm -f "$work/sim.out" && mkfifo "$work/sim.out"
  "$sim" --port 0 --user admin --password-file "$work/password" --lifecycle-ms 0 --extra-user alice \
    >"$work/sim.out" 2>"$work/sim.log" &
  sim_pid=$!
  exec 3<"$work/sim.out"
  read -r endpoint <&3
  export CORVANE_ENDPOINT="$endpoint" CORVANE_USERNAME=admin
  CORVANE_PASSWORD=$(cat "$work/password")
  export CORVANE_PASSWORD
}

all_types() {  # $1: memory
  cat <<TF
resource "corvane_virtual_network" "private" {
  name    = "hc-private"
  type    = "bridge"
  bridge  = "br0"
  gateway = "10.10.0.1"
  ar {
    ar_type = "IP4"
    ip4     = "10.10.0.10"
    size    = 50
  }
}
resource "corvane_virtual_network" "reserved" {
  name             = "hc-reserved"
  reservation_vnet = corvane_virtual_network.private.id
  reservation_size = 4
}
resource "corvane_security_group" "ssh" {
  name = "hc-ssh"
  rule {
    protocol  = "TCP"
    rule_type = "INBOUND"
    range     = "22"
  }
}
resource "corvane_image" "os" {
  name         = "hc-debian"
  datastore_id = 1
  path         = "/srv/images/debian-12.qcow2"
  type         = "OS"
  timeout      = 5
}
resource "corvane_virtual_machine_group" "g" {
  name = "hc-group"
  role {
    name = "web"
  }
}
resource "corvane_template" "web" {
  name   = "hc-web"
  cpu    = 0.5
  memory = 512
  disk {
    image_id = corvane_image.os.id
  }
  nic {
    network_id      = corvane_virtual_network.private.id
    security_groups = [corvane_security_group.ssh.id]
  }
}
resource "corvane_virtual_machine" "web" {
  name        = "hc-web-01"
  template_id = corvane_template.web.id
  memory      = $1
  timeout     = 5
}
resource "corvane_acl" "rule" {
  user     = "#1"
  resource = "VM/#\${corvane_virtual_machine.web.id}"
  rights   = "USE"
}
resource "corvane_group" "devs" {
  name                  = "hc-devs"
  delete_on_destruction = true
}
resource "corvane_virtual_data_center" "prod" {
  name      = "hc-prod"
  group_ids = [corvane_group.devs.id]
}
TF
}

group_change() {  # $1: the template's group line
  cat <<TF
resource "corvane_group" "team" {
  name                  = "hc-team"
  delete_on_destruction = true
}
resource "corvane_template" "t" {
  name   = "hc-moved"
  cpu    = 0.5
  memory = 128
  $1
}
resource "corvane_security_group" "dep" {
  name        = "hc-dep"
  description = "owned by \${corvane_template.t.gname}"
  rule {
    protocol  = "ALL"
    rule_type = "OUTBOUND"
  }
}
TF
}

# One run of the steps in folder $1 with the build $2 at level $3; prints the counts.
run() {
  local dir=$1 build=$2 level=$3 failed="" step=""

  mkdir -p "$dir"
  cat >"$dir/terraformrc" <<RC
provider_installation {
  dev_overrides {
    "corvane/corvane" = "$build/bin"
  }
  direct {}
}
RC
  export TF_CLI_CONFIG_FILE=$dir/terraformrc
  local head='terraform {
  required_providers {
    corvane = { source = "corvane/corvane" }
  }
}
provider "corvane" {}
'
  tf() { (cd "$dir" && TF_LOG=$level TF_LOG_PATH="$dir/host.log" terraform "$@" -no-color >>"$dir/out" 2>&1) ||
    failed="$failed [$step: $1 failed]"; }
  start_sim
  { echo "$head"; all_types 512; } >"$dir/main.tf"
  step="every type"
  tf apply -auto-approve
  tf plan -detailed-exitcode
  { echo "$head"; all_types 768; } >"$dir/main.tf"
  step="replacement"
  tf apply -auto-approve -replace=corvane_virtual_machine.web
  tf destroy -auto-approve
  { echo "$head"; group_change ""; } >"$dir/main.tf"
  step="group change"
  tf apply -auto-approve
  { echo "$head"; group_change "group  = corvane_group.team.name"; } >"$dir/main.tf"
  tf apply -auto-approve
  tf plan -detailed-exitcode
  tf destroy -auto-approve
  local warn tolerated refused
  warn=$(grep -c '\[WARN\]' "$dir/host.log" || true)
  tolerated=$(grep -c 'tolerating it because it is using the legacy plugin SDK' "$dir/host.log" || true)
  refused=$(grep -c -E 'Provider produced (invalid plan|inconsistent result after apply|inconsistent final plan)' "$dir/out" || true)
  printf '  TF_LOG=%-5s %5d [WARN] lines, %3d tolerated plans or results, %3d refused;%s\n' \
    "$level" "$warn" "$tolerated" "$refused" "${failed:- every command succeeded}"
}

n=0
for build in "${builds[@]}"; do
  [ -x "$build/bin/terraform-provider-corvane" ] || { echo "host_complaints: no provider in $build/bin" >&2; exit 1; }
  echo "$build:"
  for level in WARN TRACE; do
    n=$((n + 1))
    run "$work/r$n" "$build" "$level"
  done
done
