#!/usr/bin/env bash
# Benchmark of the service JSON reader: the time to read profile replies of many keys, strictly
# and plainly, with plain keys and with keys that share one std::hash value, and to refuse a
# deeply nested value. Prints figures, asserts nothing.
#
# Environment: BUILD (default build), KEYS (default "40000 200000"), COLLIDING (default
# "60000 180000").
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$repo/build}
ninja -C "$build" --quiet json_read_bench
# shellcheck disable=SC2086
"$build/bench/json_read_bench" ${KEYS:-40000 200000} --colliding ${COLLIDING:-60000 180000}
