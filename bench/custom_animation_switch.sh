#!/bin/sh
# Switching the pet to a custom action of 124 frames, in the real program on a virtual desktop:
# the time until the canvas shows the new action's first frame, and the longest pause of the
# page's drawing meanwhile. Prints figures; asserts nothing.
# Usage: bench/custom_animation_switch.sh [build folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = "--inside" ]; then
    shift
elif unshare -n true 2>/dev/null; then
    # The program's fixed loopback ports: measure in a network namespace of our own.
    exec unshare -n sh -c 'ip link set lo up && exec sh "$0" --inside "$@"' "$0" "$@"
fi
build=${1:-$here/../build}
QUILLET_BINARY="${QUILLET_BINARY:-$build/quillet}" QUILLET_STANDIN="${QUILLET_STANDIN:-$build/quillet-standin}" \
    QUILLET_ANIMATIONS="${QUILLET_ANIMATIONS:-$build/bench/animations}" \
    exec python3 "$here/custom_animation_switch.py"
