#!/bin/sh
# CPU and memory of the pet window on a virtual desktop with a compositor, as ratios to a
# GTK + cairo window that swaps the same frames (bench/pet_floor.cpp), beside what one web view
# with an empty page costs (bench/webview_floor.cpp). Prints figures; asserts
# nothing. Usage: bench/pet_window_cost.sh [build folder]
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
floor=$build/bench/pet_floor
if [ ! -x "$floor" ] || [ "$here/pet_floor.cpp" -nt "$floor" ]; then
    mkdir -p "$build/bench"
    # shellcheck disable=SC2046
    g++ -std=c++20 -O2 -Wall -Wextra -o "$floor" "$here/pet_floor.cpp" $(pkg-config --cflags --libs gtk+-3.0)
fi
webview_floor=$build/bench/webview_floor
if [ ! -x "$webview_floor" ] || [ "$here/webview_floor.cpp" -nt "$webview_floor" ]; then
    # shellcheck disable=SC2046
    g++ -std=c++20 -O2 -Wall -Wextra -o "$webview_floor" "$here/webview_floor.cpp" $(pkg-config --cflags --libs webkit2gtk-4.1)
fi
# The program's fixed loopback ports: measure in a network namespace of our own when allowed.
if [ -z "$inside" ] && unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec sh "$0" --inside "$1"' "$here/pet_window_cost.sh" "$build"
fi
QUILLET_BINARY="$binary" QUILLET_FLOOR="$floor" QUILLET_WEBVIEW_FLOOR="$webview_floor" QUILLET_FRAMES="$here/../web/public/pet/pombiloo/petting" \
    exec python3 "$here/pet_window_cost.py"
