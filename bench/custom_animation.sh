#!/usr/bin/env bash
# Benchmark of custom animations against the local stand-in over loopback: download and install
# of a 124-frame action bundle (MiB/s, beside plain curl fetching it to a file in the same run)
# and load_custom_pet_animation_frames for its 124 frames (time on the event loop). Prints
# figures, asserts nothing.
#
# Environment: BUILD (default build), FRAME_KIB (default 48), RUNS (default 5).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$repo/build}
ninja -C "$build" --quiet animation_bench
"$build/bench/animation_bench" "${FRAME_KIB:-48}" "${RUNS:-5}"
