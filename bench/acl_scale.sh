#!/usr/bin/env bash
# corvane_acl at scale, measured through the real host (terraform on PATH)
# against a local corvane-sim, for every provider build given (a build
# directory holding bin/terraform-provider-corvane; the default is
# build/release), side by side in one run: give the build of an older commit
# first and the new one after it to see before and after.
#
#  1. Scale: for each count of rules in SCALES (default "1000 5000"), an apply
#     (-parallelism=PARALLELISM, default 10), a plan (which refreshes every
#     rule) and a destroy, without delay. For each: the wall time, the
#     provider's CPU time (user + system, summed over every provider process
#     the host started for the command) and peak resident memory (the largest
#     of those processes), and the cloud calls the simulator served, in all
#     and per rule ("crv.acl.addrule" + "crv.acl.info" + ... over the rules).
#  2. Per-call delay: an apply of DELAY_ACLS rules (default 500) with DELAY_MS
#     (default 50) added by the simulator to every call, at each -parallelism
#     of PARALLELISMS (default "1 10 50"), next to the ideal: the same apply
#     without delay (the host's and the provider's own cost) plus one delayed
#     call per create, ceil(rules / parallelism) x DELAY_MS.
#
#  3. Reads per resource: a plan of READ_GROUPS (default 100) security groups
#     after their apply, with the cloud calls of the plan per group: a refresh
#     should read each group once ("crv.secgroup.info" per group: 1).
#
#  4. Plan pairs (PLAN_PAIRS, default 0: left out): PAIR_RULES rules (default
#     5000) applied once with the first build, then PLAN_PAIRS rounds of a
#     plan with each build in turn over that one state, each plan's provider
#     CPU and peak resident memory printed, and the medians: the builds'
#     memory compared on the same state, in pairs run next to each other.
#
#   bench/acl_scale.sh [build-dir...]
#   SCALES="1000 5000" DELAY_ACLS=500 DELAY_MS=50 PARALLELISMS="1 10 50" bench/acl_scale.sh old new
#   SKIP_SCALE=1, SKIP_DELAY=1 or SKIP_READS=1 leaves a part out.
#   SKIP_SCALE=1 SKIP_DELAY=1 SKIP_READS=1 PLAN_PAIRS=8 bench/acl_scale.sh old new
#   HTTPS=1 serves the simulator over https (a certificate made for the run
#   with the openssl command, trusted by the providers through SSL_CERT_FILE);
#   SIM=path/to/corvane-sim picks another simulator (one that serves https).
#   "connections" in the cloud calls is how many TCP connections carried them.
#
# The simulator comes from the first build directory. Nothing reaches the
# network: the simulator listens on loopback, the host uses the builds through
# dev_overrides (each through a wrapper that runs it under /usr/bin/time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
[ ${#builds[@]} -eq 0 ] && builds=("$root/build/release")
scales=${SCALES:-"1000 5000"}
parallelism=${PARALLELISM:-10}
delay_acls=${DELAY_ACLS:-500}
delay_ms=${DELAY_MS:-50}
parallelisms=${PARALLELISMS:-"1 10 50"}
read_groups=${READ_GROUPS:-100}
sim=${SIM:-${builds[0]}/sim/corvane-sim}

command -v terraform >/dev/null || { echo "acl_scale: terraform is not on PATH" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "acl_scale: /usr/bin/time (GNU time) is needed for the CPU and memory figures" >&2; exit 1; }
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
tls=()
if [ "${HTTPS:-0}" = 1 ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -days 1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null ||
    { echo "acl_scale: openssl could not make a certificate" >&2; exit 1; }
  tls=(--tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
  export SSL_CERT_FILE=$work/cert.pem
fi
"$sim" --port 0 --user admin --password-file "$work/password" --threads 256 --lifecycle-ms 0 "${tls[@]}" \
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
  curl -s --noproxy '*' ${SSL_CERT_FILE:+--cacert "$SSL_CERT_FILE"} -H 'Content-Type: text/xml' --data-binary @- "$endpoint" <<XML
<?xml version="1.0"?><methodCall><methodName>$method</methodName><params>
<param><value><string>admin:$CORVANE_PASSWORD</string></value></param>$params</params></methodCall>
XML
}
# Calls served so far, one "method count" line per cloud method (from the JSON
# object sim.calls answers).
sim_counts() {
  sim_call sim.calls "" | sed -e 's/&quot;/"/g' | grep -o '"crv[^"]*":[0-9]*' | tr -d '"' | tr ':' ' ' || true
  echo "sim.connections $(sim_call sim.connections "" | grep -o '<i[48]>[0-9]*</i[48]>' | head -1 | sed -e 's/<[^>]*>//g')"
}
set_delay() {
  sim_call sim.fault "<param><value><string>*</string></value></param>
<param><value><string>clear</string></value></param><param><value><int>0</int></value></param>" >/dev/null
  if [ "$1" -gt 0 ]; then
    sim_call sim.fault "<param><value><string>*</string></value></param>
<param><value><string>delay</string></value></param><param><value><int>-1</int></value></param>
<param><value><int>$1</int></value></param>" >/dev/null
  fi
}
# The calls made between two sim_counts snapshots: "total method=n ...
# connections=n".
calls_between() {
  awk 'FILENAME == ARGV[1] { before[$1] = $2; next }
       $1 == "sim.connections" { conns = $2 - before[$1]; next }
       { n = $2 - before[$1]; if (n > 0) { total += n; line = line " " $1 "=" n } }
       END { printf "%d%s connections=%d\n", total, line, conns }' "$1" "$2"
}

# A wrapper per build that the host starts instead of the provider: it runs
# the provider under GNU time, which appends "user system max-rss-KiB" to the
# file named by $ACL_SCALE_RUSAGE when the provider ends.
wrap() {
  local build=$1 dir
  dir=$work/wrap-$(echo "$build" | md5sum | cut -c1-8)
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir"
    cat >"$dir/terraform-provider-corvane" <<SH
#!/bin/sh
exec /usr/bin/time -a -o "\$ACL_SCALE_RUSAGE" -f "%U %S %M" "$build/bin/terraform-provider-corvane" "\$@"
SH
    chmod +x "$dir/terraform-provider-corvane"
  fi
  echo "$dir"
}

# The host's configuration in folder $1: use the provider of build $2.
use_build() {
  local dir=$1 build=$2
  cat >"$dir/terraformrc" <<RC
provider_installation {
  dev_overrides {
    "corvane/corvane" = "$(wrap "$build")"
  }
  direct {}
}
RC
}

# A working folder using the provider of build $2 with $3 rules.
setup() {
  local dir=$1 build=$2 n=$3
  mkdir -p "$dir"
  use_build "$dir" "$build"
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

# The same with $3 security groups instead of rules.
setup_groups() {
  local dir=$1 build=$2 n=$3
  setup "$dir" "$build" 0
  cat >"$dir/main.tf" <<TF
terraform {
  required_providers {
    corvane = { source = "corvane/corvane" }
  }
}
provider "corvane" {}
resource "corvane_security_group" "g" {
  count = $n
  name  = "bench-\${count.index}"
  rule {
    protocol  = "TCP"
    rule_type = "INBOUND"
    range     = "22"
  }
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

# Runs terraform in $1 with the rest as arguments and sets: wall (s), cpu (s,
# the providers' user + system), rss (MiB, the largest provider), calls
# (total, then per method).
measure() {
  local dir=$1
  shift
  export ACL_SCALE_RUSAGE=$dir/rusage
  : >"$ACL_SCALE_RUSAGE"
  sim_counts >"$dir/calls.before"
  local t0 t1
  t0=$(now)
  tf "$dir" "$@"
  t1=$(now)
  sim_counts >"$dir/calls.after"
  wall=$(echo "$t1 - $t0" | bc)
  # GNU time may add a "Command exited with non-zero status" line: skip it.
  cpu=$(awk 'NF == 3 && $1 ~ /^[0-9.]+$/ { s += $1 + $2 } END { printf "%.2f", s }' "$ACL_SCALE_RUSAGE")
  rss=$(awk 'NF == 3 && $1 ~ /^[0-9.]+$/ && $3 > m { m = $3 } END { printf "%.1f", m / 1024 }' "$ACL_SCALE_RUSAGE")
  calls=$(calls_between "$dir/calls.before" "$dir/calls.after")
}

label() { basename "$1"; }
# The commit a build was made from: its source folder's, or the REVISION file
# there (a source tree exported without its history).
revision() {
  local src
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null)
  if [ -f "$src/REVISION" ]; then
    cat "$src/REVISION"
  else
    git -C "$src" describe --always --dirty 2>/dev/null || echo "?"
  fi
}
for b in "${builds[@]}"; do echo "build $(label "$b"): $b, commit $(revision "$b")"; done
echo "simulator: $sim ($endpoint)"

if [ "${SKIP_SCALE:-0}" != 1 ]; then
  echo
  echo "Scale: corvane_acl rules, apply / plan / destroy at -parallelism=$parallelism, no delay"
  printf '%-10s %6s %-8s %8s %8s %8s %9s  %s\n' build rules op "wall s" "cpu s" "rss MiB" "calls/rule" "cloud calls"
  set_delay 0
  for n in $scales; do
    for b in "${builds[@]}"; do
      dir=$work/scale-$(label "$b")-$n
      setup "$dir" "$b" "$n"
      for op in apply plan destroy; do
        case $op in
          apply) measure "$dir" apply -auto-approve -parallelism="$parallelism" ;;
          plan) measure "$dir" plan -parallelism="$parallelism" ;;
          destroy) measure "$dir" destroy -auto-approve -parallelism="$parallelism" ;;
        esac
        total=${calls%% *}
        # The plan right after the apply must be empty.
        [ "$op" = plan ] && ! grep -q "No changes" "$dir/last.log" && calls="$calls (the plan is not empty!)"
        printf '%-10s %6s %-8s %8.2f %8s %8s %9.3f  %s\n' "$(label "$b")" "$n" "$op" "$wall" "$cpu" "$rss" \
          "$(echo "scale=3; $total / $n" | bc)" "$calls"
      done
    done
  done
fi

if [ "${SKIP_DELAY:-0}" != 1 ]; then
  echo
  echo "Per-call delay: apply of $delay_acls corvane_acl rules, ${delay_ms} ms simulator delay on every call"
  echo "(ideal: the same apply without delay, plus one delayed call per create: ceil(rules / parallelism) x delay)"
  printf '%-10s %11s %8s %8s %8s %8s  %s\n' build parallelism "wall s" "ideal s" "x ideal" "cpu s" "cloud calls"
  for b in "${builds[@]}"; do
    for p in $parallelisms; do
      dir=$work/delay-$(label "$b")-$p
      setup "$dir" "$b" "$delay_acls"
      set_delay 0
      measure "$dir" apply -auto-approve -parallelism="$p"
      floor=$wall
      measure "$dir" destroy -auto-approve -parallelism=50
      set_delay "$delay_ms"
      measure "$dir" apply -auto-approve -parallelism="$p"
      ideal=$(echo "$floor + (($delay_acls + $p - 1) / $p) * $delay_ms / 1000" | bc -l)
      printf '%-10s %11s %8.2f %8.2f %8.2f %8s  %s\n' "$(label "$b")" "$p" "$wall" "$ideal" \
        "$(echo "$wall / $ideal" | bc -l)" "$cpu" "$calls"
      set_delay 0
      measure "$dir" destroy -auto-approve -parallelism=50
    done
  done
fi

if [ "${SKIP_READS:-0}" != 1 ]; then
  echo
  echo "Reads per resource: plan of $read_groups corvane_security_group after their apply, -parallelism=$parallelism"
  printf '%-10s %6s %-8s %8s %8s %9s  %s\n' build groups op "wall s" "cpu s" "calls/group" "cloud calls"
  set_delay 0
  for b in "${builds[@]}"; do
    dir=$work/reads-$(label "$b")
    setup_groups "$dir" "$b" "$read_groups"
    for op in apply plan destroy; do
      case $op in
        apply) measure "$dir" apply -auto-approve -parallelism="$parallelism" ;;
        plan) measure "$dir" plan -parallelism="$parallelism" ;;
        destroy) measure "$dir" destroy -auto-approve -parallelism="$parallelism" ;;
      esac
      total=${calls%% *}
      [ "$op" = plan ] && ! grep -q "No changes" "$dir/last.log" && calls="$calls (the plan is not empty!)"
      printf '%-10s %6s %-8s %8.2f %8s %9.3f  %s\n' "$(label "$b")" "$read_groups" "$op" "$wall" "$cpu" \
        "$(echo "scale=3; $total / $read_groups" | bc)" "$calls"
    done
  done
fi

pairs=${PLAN_PAIRS:-0}
if [ "$pairs" -gt 0 ]; then
  pair_rules=${PAIR_RULES:-5000}
  echo
  echo "Plan pairs: $pair_rules corvane_acl rules applied once, then $pairs rounds of a plan with each build, -parallelism=$parallelism"
  printf '%-10s %6s %8s %8s %8s\n' build round "wall s" "cpu s" "rss MiB"
  set_delay 0
  dir=$work/pairs
  setup "$dir" "${builds[0]}" "$pair_rules"
  measure "$dir" apply -auto-approve -parallelism="$parallelism"
  : >"$work/pairs.txt"
  for ((i = 1; i <= pairs; i++)); do
    for b in "${builds[@]}"; do
      use_build "$dir" "$b"
      measure "$dir" plan -parallelism="$parallelism"
      grep -q "No changes" "$dir/last.log" || echo "acl_scale: the plan with $(label "$b") is not empty" >&2
      printf '%-10s %6s %8.2f %8s %8s\n' "$(label "$b")" "$i" "$wall" "$cpu" "$rss"
      echo "$(label "$b") $cpu $rss" >>"$work/pairs.txt"
    done
  done
  for b in "${builds[@]}"; do
    l=$(label "$b")
    med() { awk -v l="$l" -v f="$1" '$1 == l { print $f }' "$work/pairs.txt" | sort -n |
      awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
    printf '%-10s median  cpu %s s  rss %s MiB\n' "$l" "$(med 2)" "$(med 3)"
  done
fi
