#!/bin/sh
# CPU and memory of the pet window on a virtual desktop with a compositor, the built-in cat and a
# signed-in custom pet, as ratios to a GTK + cairo window that swaps the same frames
# (bench/pet_floor.cpp) and to reference pages of our own that draw them the cheapest clean way
# (bench/pet_reference.html in bench/webview_floor.cpp), beside what one web view with an empty
# page costs. Prints figures; asserts nothing. Usage: bench/pet_window_cost.sh [build folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
inside=""
if [ "${1:-}" = "--inside" ]; then
    inside=yes
    shift
fi
build=${1:-$here/../build}
binary=${QUILLET_BINARY:-$build/quillet}
if [ ! -x "$binary" ]; then
    echo "pet_window_cost: $binary is not built" >&2
    exit 1
fi
# The reference programs bench/pet_floor.cpp and bench/webview_floor.cpp (built before the
# namespace is entered).
[ -n "$inside" ] || ninja -C "$build" --quiet pet_floor webview_floor
floor=$build/bench/pet_floor
webview_floor=$build/bench/webview_floor
# The program's fixed loopback ports: measure in a network namespace of our own when allowed.
if [ -z "$inside" ] && unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec sh "$0" --inside "$1"' "$here/pet_window_cost.sh" "$build"
fi
mkdir -p "$build/bench/animations"
QUILLET_BINARY="$binary" QUILLET_FLOOR="$floor" QUILLET_WEBVIEW_FLOOR="$webview_floor" \
    QUILLET_STANDIN="${QUILLET_STANDIN:-$build/quillet-standin}" QUILLET_REFERENCE="$here/pet_reference.html" \
    QUILLET_FRAMES="$here/../web/public/pet/pombiloo/petting" QUILLET_ANIMATIONS="$build/bench/animations" \
    exec python3 "$here/pet_window_cost.py"
