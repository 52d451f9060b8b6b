#!/bin/sh
# Memory of the whole program around a use of the chat: PSS before the chat is opened, while it
# shows a few sent photos and videos, and through the minute after its window is closed.
# Prints figures; asserts nothing. Needs root (a mount namespace maps the media host to the
# loopback address). Usage: bench/chat_memory.sh [build folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = "--inside" ]; then
    shift
elif unshare -n --mount --propagation private true 2>/dev/null; then
    # The program's fixed loopback ports and the media host's name: namespaces of our own.
    exec unshare -n --mount --propagation private \
        sh -c 'ip link set lo up && exec sh "$0" --inside "$@"' "$0" "$@"
else
    echo "chat_memory: needs network and mount namespaces (run as root)" >&2
    exit 1
fi
build=${1:-$here/../build}
QUILLET_BINARY="${QUILLET_BINARY:-$build/quillet}" QUILLET_STANDIN="${QUILLET_STANDIN:-$build/quillet-standin}" \
    exec python3 "$here/chat_memory.py"
