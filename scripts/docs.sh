#!/usr/bin/env bash
# Rewrites the generated parts of the documentation pages: the argument and
# attribute lists from the provider's schema, the examples and import commands
# from examples/. Edit a description in src/corvane/ (or an example), then run
# this; the docs tests fail while a page is out of date.
#   ./scripts/docs.sh           rewrite the pages that differ
#   ./scripts/docs.sh --check   only list them
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}/release
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-6}" --target corvane-docs >/dev/null
"$build/src/corvane/corvane-docs" "$@" "$root"
