#!/bin/sh
# Asset table figures: lookups per second and the time to serve index.html.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLET_BUILD_DIR:-$root/build}
ninja -C "$build" --quiet quillet_asset_bench
"$build/bench/quillet_asset_bench"
