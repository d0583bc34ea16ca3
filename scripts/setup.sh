#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those
# already installed. Safe to run again; non-interactive, so CI can run it.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config
  # host protocol and its TLS certificate
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc libssl-dev
  # XML-RPC transport, XML, values, JSON, formatting
  libcurl4-openssl-dev libpugixml-dev libmsgpack-cxx-dev nlohmann-json3-dev libfmt-dev
  # the simulator's HTTP server
  libcpp-httplib-dev
  # tests, benchmarks, fuzzing and sanitizers
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # signing releases (scripts/release.sh with GPG_KEY) and its test
  gnupg
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
