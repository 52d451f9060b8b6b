"""System tests of the throw-away desktop itself: it starts every time, and a start that fails
leaves no process and no folder behind.

Usage: test_harness.py [test names...]   (QUILLET_DESKTOP_STARTS: how many starts in a row)
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, TestFailure, check, processes_in, wait_until  # noqa: E402
from desktop import main as run_tests  # noqa: E402

STARTS = int(os.environ.get("QUILLET_DESKTOP_STARTS", "50"))


def left_behind(parent):
    """What the desktops made in parent left: files in it and processes of their environment."""
    # Killed processes leave /proc a moment later.
    try:
        wait_until(lambda: not processes_in(parent), 5, what="the desktop's processes to end")
    except TestFailure:
        pass
    return os.listdir(parent), processes_in(parent)


def test_desktop_starts_and_closes_many_times_in_a_row():
    parent = tempfile.mkdtemp(prefix="quillet-harness-")
    try:
        for start in range(STARTS):
            with Desktop(parent=parent) as desk:
                display = desk.env["DISPLAY"]
                # A client of its own reaches the server and sees the window manager.
                root = desk.xprop_root()
                check("_NET_SUPPORTING_WM_CHECK(WINDOW)" in root, f"start {start}: {root[:500]}")
            check(not os.path.exists(f"/tmp/.X{display[1:]}-lock"),
                  f"start {start}: the server of {display} kept its lock file")
            files, procs = left_behind(parent)
            check(not files and not procs, f"start {start} left {files} and {procs}")
    finally:
        shutil.rmtree(parent, ignore_errors=True)


def test_a_failed_start_leaves_nothing_behind():
    # Window managers that end before they take the screen: at once, and once the rest is up.
    for name, window_manager in (("ends at once", ["false"]),
                                 ("ends later", ["sh", "-c", "sleep 1; exit 3"])):
        parent = tempfile.mkdtemp(prefix="quillet-harness-")
        try:
            began = time.time()
            try:
                Desktop(parent=parent, window_manager=window_manager).close()
            except TestFailure as error:
                check("window manager ended" in str(error), f"{name}: {error}")
            else:
                raise TestFailure(f"{name}: the desktop started")
            # It gives up as soon as the window manager ends, not at the end of its wait.
            check(time.time() - began < 10, f"{name}: the failed start took {time.time() - began:.1f} s")
            files, procs = left_behind(parent)
            check(not files and not procs, f"{name}: the failed start left {files} and {procs}")
        finally:
            shutil.rmtree(parent, ignore_errors=True)


TESTS = {name: fn for name, fn in globals().items() if name.startswith("test_")}


if __name__ == "__main__":
    sys.exit(run_tests(sys.argv[1:], TESTS))
