#!/bin/sh
# System tests: the built program on a throw-away X display (Xvfb + openbox), driven through
# WebKitWebDriver. Each test runs in a network namespace of its own when that is allowed (the
# program's fixed loopback ports), else one after another.
# Usage: tests/system/run.sh [build folder] [test names...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
[ $# -gt 0 ] && shift
binary=${QUILLET_BINARY:-$build/quillet}
if [ ! -x "$binary" ]; then
    echo "system tests: $binary is not built" >&2
    exit 1
fi
for tool in Xvfb openbox xdotool xprop xwininfo import dbus-daemon WebKitWebDriver python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "system tests: $tool is missing (scripts/setup installs it)" >&2
        exit 1
    fi
done
export QUILLET_BINARY="$binary"

if [ $# -gt 0 ]; then
    tests="$*"
else
    tests=$(cd "$here" && python3 -c 'import test_desktop; print(" ".join(test_desktop.TESTS))')
fi

isolate=""
if unshare -n true 2>/dev/null; then
    isolate=yes
else
    echo "system tests: no network namespaces here; running serially on the shared loopback"
fi

run_one() {
    if [ -n "$isolate" ]; then
        unshare -n sh -c 'ip link set lo up && exec python3 "$1" "$2"' sh "$here/test_desktop.py" "$1"
    else
        python3 "$here/test_desktop.py" "$1"
    fi
}

# A test that fails is run once more on a fresh desktop: a throw-away X server or window
# manager that does not come up on a loaded machine is not the program's fault. Both runs'
# output is kept, so a second-run pass is visible in the log.
passed=0 failed=0
for name in $tests; do
    if run_one "$name" || { echo "RETRY $name"; run_one "$name"; }; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
