#!/usr/bin/env bash
# Builds the provider and installs it into a host's implied filesystem mirror,
# for both hosts' default registry names, so that `terraform init` (or
# `tofu init`) finds source = "corvane/corvane" without any network:
#   $PLUGIN_DIR/<registry>/corvane/corvane/<version>/<os>_<arch>/terraform-provider-corvane_v<version>
# PLUGIN_DIR defaults to ~/.terraform.d/plugins.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build=${BUILD_DIR:-$root/build}/release
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target terraform-provider-corvane

# The version the executable reports: a checkout's build is the next version
# with "-dev", never taken for a release.
version=$("$build/bin/terraform-provider-corvane" -version | sed -n 's/^terraform-provider-corvane v//p')
case "$(uname -m)" in
  x86_64) arch=amd64 ;;
  aarch64|arm64) arch=arm64 ;;
  *) arch=$(uname -m) ;;
esac
platform="$(uname -s | tr '[:upper:]' '[:lower:]')_$arch"
plugin_dir=${PLUGIN_DIR:-$HOME/.terraform.d/plugins}

for registry in registry.terraform.io registry.opentofu.org; do
  dir="$plugin_dir/$registry/corvane/corvane/$version/$platform"
  mkdir -p "$dir"
  install -m 0755 "$build/bin/terraform-provider-corvane" "$dir/terraform-provider-corvane_v$version"
  echo "installed $dir/terraform-provider-corvane_v$version"
done
if [[ "$version" == *-* ]]; then
  echo "install: $version is a pre-release, which a host selects only when a configuration asks for exactly it" \
    "(version = \"$version\"); \"~> 0.1\" keeps selecting a release. A dev_overrides entry (README) uses this build" \
    "whatever the configuration asks for."
fi
