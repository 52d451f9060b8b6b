#!/bin/sh
# Starts of the signed-in custom pet, each left to its own states, and a loop of pet switches:
# whether a web process is lost and how many web processes the pages run in. Prints what it saw;
# asserts nothing. Usage: bench/custom_pet_soak.sh [build folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = "--inside" ]; then
    shift
elif unshare -n true 2>/dev/null; then
    # The program's fixed loopback ports: run in a network namespace of our own.
    exec unshare -n sh -c 'ip link set lo up && exec sh "$0" --inside "$@"' "$0" "$@"
fi
build=${1:-$here/../build}
QUILLET_BINARY="${QUILLET_BINARY:-$build/quillet}" QUILLET_STANDIN="${QUILLET_STANDIN:-$build/quillet-standin}" \
    QUILLET_ANIMATIONS="${QUILLET_ANIMATIONS:-$build/bench/animations}" \
    exec python3 "$here/custom_pet_soak.py"
