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
# The tests run a copy of the program, with the files they read beside it: a build during the
# run (a scripts/run after an edit) cannot replace the program under the tests.
from=$(dirname "$binary")
snapshot=$(mktemp -d "${TMPDIR:-/tmp}/quillet-system-build.XXXXXX")
trap 'rm -rf "$snapshot"' EXIT
trap 'exit 130' INT TERM
cp "$binary" "$snapshot/quillet"
for file in quillet-standin CMakeCache.txt release-test-key; do
    [ ! -e "$from/$file" ] || cp -R "$from/$file" "$snapshot/"
done
export QUILLET_BINARY="$snapshot/quillet"
export QUILLET_STANDIN="${QUILLET_STANDIN:-$snapshot/quillet-standin}"

# Every test_*.py module lists its tests in TESTS; a test is run as "module.py name".
all_tests=$(cd "$here" && python3 -c '
import glob, importlib, sys
for f in sorted(glob.glob("test_*.py")):
    for name in importlib.import_module(f[:-3]).TESTS:
        print(f + ":" + name)
')
if [ $# -gt 0 ]; then
    tests=""
    for want in "$@"; do
        found=$(printf '%s\n' $all_tests | grep ":$want\$" || true)
        [ -n "$found" ] || { echo "system tests: no test named $want" >&2; exit 1; }
        tests="$tests $found"
    done
else
    tests=$all_tests
fi

isolate=""
if unshare -n true 2>/dev/null; then
    isolate=yes
else
    echo "system tests: no network namespaces here; running serially on the shared loopback"
fi

run_one() {
    # The caller's loop variable is not touched: the module and the name are read from $1.
    if [ -n "$isolate" ]; then
        unshare -n sh -c 'ip link set lo up && exec python3 "$1" "$2"' sh "$here/${1%%:*}" "${1#*:}"
    else
        python3 "$here/${1%%:*}" "${1#*:}"
    fi
}

# A test that fails is run once more on a fresh desktop: a throw-away X server or window
# manager that does not come up on a loaded machine is not the program's fault. Both runs'
# output is kept, so a second-run pass is visible in the log.
passed=0 failed=0
for test in $tests; do
    if run_one "$test" || { echo "RETRY $test"; run_one "$test"; }; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
