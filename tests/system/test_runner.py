"""System tests of run.sh's count: a test that passed only at its retry, a skipped test and a
failed one are named and counted, and a retry rescues a test once in a run. The tests run are
stand-ins in a copy of the test folder, so no desktop is started.

Usage: test_runner.py [test names...]
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check  # noqa: E402
from desktop import main as run_tests  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# A module of stand-in tests, run by run.sh as the real ones are: flaky fails every other run
# (its count of runs kept in a file), skips cannot check here.
STAND_INS = '''import os, sys
sys.path.insert(0, os.environ["REAL_TESTS"])
from harness import check, skip
from desktop import main


def passes():
    pass


def fails():
    check(False, "always")


def skips():
    skip("nothing to check with")


def flaky():
    runs = os.path.join(os.environ["RUNS"], "flaky")
    count = int(open(runs).read()) + 1 if os.path.exists(runs) else 1
    open(runs, "w").write(str(count))
    check(count % 2 == 0, "odd run")


TESTS = {"passes": passes, "fails": fails, "skips": skips, "flaky": flaky}

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:], TESTS))
'''


def run_sh(folder, names, repeat=1):
    """run.sh from a copy in folder, over the stand-in tests named: (exit status, its lines)."""
    runs = os.path.join(folder, "runs")
    shutil.rmtree(runs, ignore_errors=True)
    os.makedirs(runs)
    env = {k: v for k, v in os.environ.items() if k not in ("QUILLET_BINARY", "QUILLET_STANDIN")}
    env.update(REAL_TESTS=HERE, RUNS=runs, QUILLET_SYSTEM_REPEAT=str(repeat))
    done = subprocess.run([os.path.join(folder, "tests", "run.sh"), os.path.join(folder, "build"),
                           *names], env=env, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.splitlines()


def test_the_closing_count_names_retries_skips_and_failures():
    folder = tempfile.mkdtemp(prefix="quillet-runner-")
    try:
        os.makedirs(os.path.join(folder, "tests"))
        os.makedirs(os.path.join(folder, "build"))
        shutil.copy(os.path.join(HERE, "run.sh"), os.path.join(folder, "tests"))
        with open(os.path.join(folder, "tests", "test_stand_ins.py"), "w") as f:
            f.write(STAND_INS)
        program = os.path.join(folder, "build", "quillet")
        with open(program, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(program, 0o755)

        cases = (
            # names, repeat: exit status, the closing lines
            (["passes", "skips"], 1, 0,
             ["skipped: test_stand_ins.py:skips", "1 passed, 1 skipped, 0 failed"]),
            (["passes", "skips", "fails", "flaky"], 1, 1,
             ["needed a retry: test_stand_ins.py:flaky", "skipped: test_stand_ins.py:skips",
              "failed: test_stand_ins.py:fails", "2 passed (1 after a retry), 1 skipped, 1 failed"]),
            # Each run of flaky needs its retry: the second time fails the run.
            (["flaky"], 2, 1,
             ["needed a retry: test_stand_ins.py:flaky", "failed: test_stand_ins.py:flaky",
              "1 passed (1 after a retry), 1 failed"]),
        )
        for names, repeat, status, closing in cases:
            got, lines = run_sh(folder, names, repeat)
            check(got == status and lines[-len(closing):] == closing,
                  f"{names} x{repeat}: exit {got}, output:\n" + "\n".join(lines))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


TESTS = {name: fn for name, fn in globals().items() if name.startswith("test_")}


if __name__ == "__main__":
    sys.exit(run_tests(sys.argv[1:], TESTS))
