#!/bin/sh
# Asset table figures: lookups per second and the time to serve index.html.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLET_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" quillet_asset_bench >/dev/null
"$build/bench/quillet_asset_bench"
