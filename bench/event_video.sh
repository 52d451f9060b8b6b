#!/usr/bin/env bash
# Benchmark of a 50 MiB event video from the local stand-in through prepare_event_video and the
# command bridge to the page's data address: time and peak memory. Prints figures only.
#
# Environment: BUILD (default build), BYTES (default 52428800).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$repo/build}
ninja -C "$build" --quiet event_video_bench
"$build/bench/event_video_bench" "${BYTES:-52428800}"
