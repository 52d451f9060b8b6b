#!/usr/bin/env bash
# Benchmark of the AI chat worker against the local stand-in: events per second from a fast
# stream through the worker to a page, and the latency from a line leaving the server to its
# event reaching the page. Prints figures, asserts nothing.
#
# Environment: BUILD (default build), LINES (default 20000), PROBES (default 300).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$repo/build}
ninja -C "$build" --quiet chat_stream_bench
"$build/bench/chat_stream_bench" "${LINES:-20000}" "${PROBES:-300}"
