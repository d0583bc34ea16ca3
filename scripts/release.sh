#!/usr/bin/env bash
# Builds a release of the provider and writes the registry's release layout,
# which a team can serve from any static HTTPS server as a provider network
# mirror, or copy into a filesystem mirror:
#
#   dist/terraform-provider-corvane_VERSION_linux_amd64.zip
#        (holds the executable terraform-provider-corvane_vVERSION)
#   dist/terraform-provider-corvane_VERSION_SHA256SUMS
#   dist/registry.terraform.io/corvane/corvane/index.json
#   dist/registry.terraform.io/corvane/corvane/VERSION.json
#        (the zip's h1: and zh: hashes; its URL is relative to this file)
#
# and, when GPG_KEY names a signing key, the files a provider registry serves
# with a signed release:
#
#   dist/terraform-provider-corvane_VERSION_SHA256SUMS.sig
#        (a detached binary signature of SHA256SUMS)
#   dist/terraform-provider-corvane_VERSION_signing_key.asc
#        (the key's public half, ASCII-armored)
#   dist/terraform-provider-corvane_VERSION_download_PLATFORM.json
#        (the registry's download answer for the platform, with the key)
#
# Without GPG_KEY nothing is signed. The key must be RSA (or DSA): Terraform
# 0.13 cannot read an ed25519 key ("openpgp: unsupported feature: public key
# type: 22"), so such a key is refused. See docs/guides/releases.md.
#
# Nothing is built or written when the version is released already (it has
# its section in CHANGELOG.md), or when the key is missing, is ed25519, or
# cannot sign without a terminal (a passphrase and no GPG_PASSPHRASE_FILE).
#
# Usage: scripts/release.sh VERSION
#   DIST_DIR         where to write (default: dist/ in the checkout)
#   PROVIDER_BINARY  package this executable instead of building one; it must
#                    report VERSION (`terraform-provider-corvane -version`)
#   GPG_KEY          sign SHA256SUMS with this secret key (a key ID,
#                    fingerprint or user ID that gpg knows; GNUPGHOME chooses
#                    the keyring)
#   GPG_PASSPHRASE_FILE  the key's passphrase, for runs without a terminal
#   RELEASE_URL      where dist/ will be served, for the URLs of the download
#                    answer (default: the file names alone)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
version=${1:-}
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?$ ]]; then
  echo "usage: $0 VERSION (a semantic version such as 0.2.0)" >&2
  exit 2
fi
# A released version is never released again with other content: its
# section in the changelog marks it released.
if grep -qxF "## $version" "$root/CHANGELOG.md"; then
  echo "release: $version is released already (CHANGELOG.md has its section); release the next version" >&2
  exit 1
fi
dist=${DIST_DIR:-$root/dist}

# The signing key is checked before anything is built or written.
gpg_key=${GPG_KEY:-}
gpg_args=(--batch --no-tty)
if [ -n "$gpg_key" ]; then
  command -v gpg >/dev/null || { echo "release: GPG_KEY is set but gpg is not installed (apt-get install gnupg)" >&2; exit 1; }
  if ! gpg "${gpg_args[@]}" --list-secret-keys "$gpg_key" >/dev/null 2>&1; then
    echo "release: no secret key \"$gpg_key\" in the keyring${GNUPGHOME:+ $GNUPGHOME} (GPG_KEY names the key that signs)" >&2
    exit 1
  fi
  # Field 4 of a key's line is its algorithm; 22 is EdDSA (ed25519), which
  # the 0.13 host's OpenPGP reader refuses, for the primary key and subkeys alike.
  if gpg "${gpg_args[@]}" --with-colons --list-secret-keys "$gpg_key" | awk -F: '($1 == "sec" || $1 == "ssb") && $4 == 22 { found = 1 } END { exit !found }'; then
    echo "release: the key \"$gpg_key\" is an ed25519 key, which Terraform 0.13 cannot read (\"openpgp: unsupported feature: public key type: 22\"); sign with an RSA key (gpg --quick-generate-key 'NAME <EMAIL>' rsa4096 sign never)" >&2
    exit 1
  fi
  if [ -n "${GPG_PASSPHRASE_FILE:-}" ]; then
    if [ ! -r "$GPG_PASSPHRASE_FILE" ]; then
      echo "release: GPG_PASSPHRASE_FILE \"$GPG_PASSPHRASE_FILE\" cannot be read" >&2
      exit 1
    fi
    gpg_args+=(--pinentry-mode loopback --passphrase-file "$GPG_PASSPHRASE_FILE")
    trial_args=("${gpg_args[@]}")
  else
    # Without a terminal gpg cannot ask for a passphrase: never ask.
    trial_args=("${gpg_args[@]}" --pinentry-mode error)
  fi
  # A signature of nothing, thrown away: the key signs as the release will,
  # or the release stops here, before any file is written.
  # It reads stdin and writes stdout, never a file: gpg removes the output
  # file of a signature that fails.
  if ! trial=$(printf 'trial' | gpg "${trial_args[@]}" --local-user "$gpg_key" --detach-sign --output - 2>&1 >/dev/null); then
    if [ -z "${GPG_PASSPHRASE_FILE:-}" ]; then
      echo "release: the key \"$gpg_key\" cannot sign without a terminal (it has a passphrase): set GPG_PASSPHRASE_FILE to a file that holds the passphrase" >&2
    else
      echo "release: the key \"$gpg_key\" does not sign with the passphrase in GPG_PASSPHRASE_FILE: $(printf '%s' "$trial" | grep -m1 'signing failed' || printf '%s' "$trial" | tail -n1)" >&2
    fi
    exit 1
  fi
fi

binary=${PROVIDER_BINARY:-}
if [ -z "$binary" ]; then
  "$root/scripts/setup.sh"
  build=${BUILD_DIR:-$root/build}/release-$version
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=OFF \
    -DCORVANE_RELEASE="$version" >/dev/null
  cmake --build "$build" --target terraform-provider-corvane
  binary="$build/bin/terraform-provider-corvane"
fi

reported=$("$binary" -version)
if [ "$reported" != "terraform-provider-corvane v$version" ]; then
  echo "release: $binary reports \"$reported\", not version $version" >&2
  exit 1
fi

case "$(uname -m)" in
  x86_64) arch=amd64 ;;
  aarch64 | arm64) arch=arm64 ;;
  *) arch=$(uname -m) ;;
esac
platform="$(uname -s | tr '[:upper:]' '[:lower:]')_$arch"

mkdir -p "$dist"
# The package holds the executable without its symbol tables (a quarter smaller).
packaged=$(mktemp)
trap 'rm -f "$packaged"' EXIT
if command -v strip >/dev/null; then strip -o "$packaged" "$binary"; else cp "$binary" "$packaged"; fi
python3 - "$packaged" "$version" "$platform" "$dist" <<'PY'
import base64, hashlib, json, os, sys, zipfile

binary, version, platform, dist = sys.argv[1:]
name = "terraform-provider-corvane"
exe = f"{name}_v{version}"
zip_name = f"{name}_{version}_{platform}.zip"
zip_path = os.path.join(dist, zip_name)

data = open(binary, "rb").read()
# A fixed time stamp and mode, so that the same executable gives the same zip.
info = zipfile.ZipInfo(exe, date_time=(1980, 1, 1, 0, 0, 0))
info.external_attr = 0o100755 << 16
info.create_system = 3
info.compress_type = zipfile.ZIP_DEFLATED
with zipfile.ZipFile(zip_path, "w") as z:
    z.writestr(info, data, compresslevel=9)

zip_bytes = open(zip_path, "rb").read()
zh = hashlib.sha256(zip_bytes).hexdigest()
# h1: the hash of the package's contents: the SHA-256 of the sorted lines
# "<sha256 of the file>  <name>\n", one per file in the zip (here one), in base64.
line = f"{hashlib.sha256(data).hexdigest()}  {exe}\n"
h1 = "h1:" + base64.b64encode(hashlib.sha256(line.encode()).digest()).decode()

with open(os.path.join(dist, f"{name}_{version}_SHA256SUMS"), "w") as f:
    f.write(f"{zh}  {zip_name}\n")

mirror = os.path.join(dist, "registry.terraform.io", "corvane", "corvane")
os.makedirs(mirror, exist_ok=True)
index_path = os.path.join(mirror, "index.json")
versions = {}
if os.path.exists(index_path):
    versions = json.load(open(index_path)).get("versions", {})
versions[version] = {}
with open(index_path, "w") as f:
    json.dump({"versions": dict(sorted(versions.items()))}, f, indent=2)
    f.write("\n")
with open(os.path.join(mirror, f"{version}.json"), "w") as f:
    json.dump({"archives": {platform: {"url": f"../../../{zip_name}", "hashes": [h1, f"zh:{zh}"]}}}, f, indent=2)
    f.write("\n")
print(f"release: {zip_path} ({len(zip_bytes)} bytes, {h1})")
PY

# A signature of an earlier run would not match these checksums.
rm -f "$dist/terraform-provider-corvane_${version}_SHA256SUMS.sig" "$dist/terraform-provider-corvane_${version}_signing_key.asc" \
  "$dist/terraform-provider-corvane_${version}_download_$platform.json"
if [ -n "$gpg_key" ]; then
  sums="$dist/terraform-provider-corvane_${version}_SHA256SUMS"
  gpg "${gpg_args[@]}" --yes --local-user "$gpg_key" --detach-sign --output "$sums.sig" "$sums"
  key_file="$dist/terraform-provider-corvane_${version}_signing_key.asc"
  # The public half of the key that signed (its primary key's fingerprint).
  fingerprint=$(gpg "${gpg_args[@]}" --with-colons --list-secret-keys "$gpg_key" | awk -F: '$1 == "fpr" { print $10; exit }')
  gpg "${gpg_args[@]}" --armor --export "$fingerprint" >"$key_file"
  python3 - "$dist" "$version" "$platform" "${fingerprint: -16}" "$key_file" "${RELEASE_URL:-}" <<'PY'
import hashlib, json, os, sys

dist, version, platform, key_id, key_file, base = sys.argv[1:]
name = "terraform-provider-corvane"
zip_name = f"{name}_{version}_{platform}.zip"
sums = f"{name}_{version}_SHA256SUMS"
url = lambda f: (base.rstrip("/") + "/" + f) if base else f
os_name, arch = platform.split("_", 1)
answer = {
    "protocols": ["5.0"],
    "os": os_name,
    "arch": arch,
    "filename": zip_name,
    "download_url": url(zip_name),
    "shasums_url": url(sums),
    "shasums_signature_url": url(sums + ".sig"),
    "shasum": hashlib.sha256(open(os.path.join(dist, zip_name), "rb").read()).hexdigest(),
    "signing_keys": {"gpg_public_keys": [{"key_id": key_id.upper(), "ascii_armor": open(key_file).read()}]},
}
with open(os.path.join(dist, f"{name}_{version}_download_{platform}.json"), "w") as f:
    json.dump(answer, f, indent=2)
    f.write("\n")
print(f"release: signed {sums} with key {key_id.upper()}")
PY
fi
