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
# output is kept, and the closing count says how many passed only at their retry. A retry
# rescues a test once in a run: one that needs it again (QUILLET_SYSTEM_REPEAT runs each test
# that many times) fails. A test that cannot check here exits with 77 and counts as skipped.
repeat=${QUILLET_SYSTEM_REPEAT:-1}
passed=0 failed=0 skipped=0 retried=0
retried_tests="" failed_tests="" skipped_tests=""
for test in $tests; do
    round=0
    while [ "$round" -lt "$repeat" ]; do
        round=$((round + 1))
        status=0
        run_one "$test" || status=$?
        if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
            echo "RETRY $test"
            status=0
            run_one "$test" || status=$?
            if [ "$status" -eq 0 ] || [ "$status" -eq 77 ]; then
                case " $retried_tests " in
                    *" $test "*)
                        echo "FAIL $test: it needed its retry a second time"
                        status=1 ;;
                    *) retried_tests="$retried_tests $test"
                       [ "$status" -ne 0 ] || retried=$((retried + 1)) ;;
                esac
            fi
        fi
        case $status in
            0) passed=$((passed + 1)) ;;
            77) skipped=$((skipped + 1)); skipped_tests="$skipped_tests $test" ;;
            *) failed=$((failed + 1)); failed_tests="$failed_tests $test" ;;
        esac
    done
done
[ -z "$retried_tests" ] || echo "needed a retry:$retried_tests"
[ -z "$skipped_tests" ] || echo "skipped:$skipped_tests"
[ -z "$failed_tests" ] || echo "failed:$failed_tests"
summary="$passed passed"
[ "$retried" -eq 0 ] || summary="$summary ($retried after a retry)"
[ "$skipped" -eq 0 ] || summary="$summary, $skipped skipped"
echo "$summary, $failed failed"
[ "$failed" -eq 0 ]
