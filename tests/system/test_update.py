"""System tests of the self-update: the real program, run from a copy in a temporary folder,
updates itself from the stand-in over TLS.

Usage: test_update.py [test names...]   (QUILLET_BINARY names the program; the build folder
beside it holds the stand-in and the development release key that the program trusts)
"""
import contextlib
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, check, wait_until  # noqa: E402
from desktop import BINARY, stop  # noqa: E402
from desktop import main as run_tests  # noqa: E402
from webdriver import Driver  # noqa: E402

BUILD = os.path.dirname(os.path.abspath(BINARY))
STANDIN = os.path.join(BUILD, "quillet-standin")
RELEASE_KEY = os.path.join(BUILD, "release-test-key", "secret.key")
# Where the development build looks for releases (scripts/build).
RELEASE_PORT = 47850
STATE_KEY = "velinka-desktop-update-state"
ACTIVITY_KEY = "velinka-desktop-update-activity"

# The new release: a small program that records that it ran, with its arguments.
NEW_PROGRAM = """#!/bin/sh
printf '%s\\n' "$0" "$@" > "$QUILLET_TEST_RAN"
"""


class Release:
    """The stand-in, started over TLS on the release port, and what it publishes."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.log = open(os.path.join(tmp, "standin.log"), "ab")
        os.makedirs(os.path.join(tmp, "tls"), exist_ok=True)
        self.proc = subprocess.Popen(
            [STANDIN, "--tls-dir", os.path.join(tmp, "tls"), "--port", str(RELEASE_PORT)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True)
        lines = [self.proc.stdout.readline().split() for _ in range(2)]
        words = {w[0]: w[1] for w in lines if len(w) == 2}
        check("ca-file" in words, f"the stand-in did not start: {lines}")
        self.ca_file = words["ca-file"]
        self.context = ssl.create_default_context(cafile=self.ca_file)

    def publish(self, version, program, tamper=False, trusted_comment=None):
        """trusted_comment: what the signature's trusted comment says in place of the release
        tool's (which names the version)."""
        path = os.path.join(self.tmp, f"release-{version}")
        with open(path, "w") as f:
            f.write(program)
        fields = {"key_file": RELEASE_KEY, "file": path, "version": version, "tamper": tamper}
        if trusted_comment is not None:
            fields["trusted_comment"] = trusted_comment
        body = json.dumps(fields)
        connection = http.client.HTTPSConnection("127.0.0.1", RELEASE_PORT, context=self.context,
                                                 timeout=10)
        try:
            connection.request("POST", "/__standin/release", body,
                               {"Content-Type": "application/json"})
            reply = connection.getresponse()
            check(reply.status == 200, f"publishing failed: {reply.status} {reply.read()!r}")
        finally:
            connection.close()

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.log.close()


def network_up():
    """The pages see the network as down (and skip the update check) without a default route,
    as in the test's own network namespace, which has only loopback: give it a link with a
    default route that leads nowhere. Never done outside a namespace of the test's own."""
    try:  # run.sh, which started this test, lives outside the test's namespace
        if os.readlink("/proc/self/ns/net") == os.readlink(f"/proc/{os.getppid()}/ns/net"):
            return
    except OSError:
        return
    if "default" in subprocess.run(["ip", "route"], capture_output=True, text=True).stdout:
        return
    for argv in (["ip", "link", "add", "qt0", "type", "veth", "peer", "name", "qt1"],
                 ["ip", "link", "set", "qt1", "up"], ["ip", "link", "set", "qt0", "up"],
                 ["ip", "addr", "add", "198.51.100.1/24", "dev", "qt0"],
                 ["ip", "route", "add", "default", "via", "198.51.100.2", "dev", "qt0"]):
        subprocess.run(argv, check=True, capture_output=True)


@contextlib.contextmanager
def program_copy():
    """A desktop, the stand-in, and the program copied into a folder of its own:
    (desk, release, the program's environment, path of the copy)."""
    network_up()
    with Desktop() as desk:
        release = Release(desk.tmp)
        folder = os.path.join(desk.tmp, "installed")
        os.makedirs(folder)
        copy = os.path.join(folder, "quillet")
        shutil.copy2(BINARY, copy)
        env = dict(desk.env, QUILLET_CA_FILE=release.ca_file,
                   QUILLET_TEST_RAN=os.path.join(desk.tmp, "ran"))
        try:
            yield desk, release, env, copy
        finally:
            release.close()


def start_copy(copy, env):
    driver = Driver(copy, (), env=env)
    try:
        driver.find_pages(["/index.html"])
        driver.in_page("/index.html")
        driver.wait_for("return document.readyState === 'complete'")
    except Exception:
        driver.quit()
        raise
    return driver


def update_state(driver):
    text = driver.run(f"return localStorage.getItem('{STATE_KEY}')")
    return json.loads(text) if text else None


def wait_for_stage(driver, stage, timeout=30):
    return wait_until(lambda: (s := update_state(driver)) and s["stage"] == stage and s,
                      timeout, what=f"the update stage {stage!r} (now {update_state(driver)})")


def another_pass(driver):
    """The page's next pass, as when it comes back online."""
    driver.run("window.dispatchEvent(new Event('online')); return true")


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def test_update_installs_a_signed_release_once_no_window_is_busy():
    with program_copy() as (desk, release, env, copy):
        driver = start_copy(copy, env)
        try:
            # Nothing published yet: the first pass fails and waits.
            wait_for_stage(driver, "failed")
            # The chat page is busy streaming an answer (it renews its heartbeat).
            busy = ("localStorage.setItem(arguments[0], JSON.stringify({'desktop-chat': Date.now()}));"
                    "return true")
            driver.run(busy, ACTIVITY_KEY)
            release.publish("99.0.0", NEW_PROGRAM)
            another_pass(driver)
            state = wait_for_stage(driver, "waiting-for-idle")
            check(state.get("version") == "99.0.0", f"waiting for {state}")
            for _ in range(3):
                time.sleep(2)
                driver.run(busy, ACTIVITY_KEY)
            check(update_state(driver)["stage"] == "waiting-for-idle",
                  f"installed while a window was busy: {update_state(driver)}")
            driver.run("localStorage.setItem(arguments[0], '{}'); return true", ACTIVITY_KEY)
            quiet_since = time.time()
            ran = env["QUILLET_TEST_RAN"]
            wait_until(lambda: os.path.exists(ran) and os.path.getsize(ran) > 0, 40,
                       what="the installed release to run")
            took = time.time() - quiet_since
            check(14.5 <= took <= 25, f"installed {took:.1f} s after the windows became idle")
            check(file_bytes(copy) == NEW_PROGRAM.encode(), "the program on disk was not replaced")
            check(os.stat(copy).st_mode & 0o777 == 0o755, f"mode {oct(os.stat(copy).st_mode)}")
            check(os.listdir(os.path.dirname(copy)) == ["quillet"],
                  f"left beside the program: {os.listdir(os.path.dirname(copy))}")
            recorded = file_bytes(ran).decode().splitlines()
            check(recorded[0] == os.path.realpath(copy), f"the restart ran {recorded}")
        finally:
            stop(desk, driver)


def test_update_refuses_a_bad_signature_and_rests_at_an_equal_version():
    with program_copy() as (desk, release, env, copy):
        before = file_bytes(copy)
        # What an install cut short by a crash left beside the program goes at the next start.
        with open(os.path.join(os.path.dirname(copy), ".quillet.update-a1B2c3"), "w") as f:
            f.write("half a program")
        release.publish("99.0.0", NEW_PROGRAM, tamper=True)
        driver = start_copy(copy, env)
        try:
            state = wait_for_stage(driver, "failed")
            check("signature" in state.get("error", ""), f"failed with {state}")
            check(file_bytes(copy) == before, "the program on disk changed")
            check(os.listdir(os.path.dirname(copy)) == ["quillet"],
                  f"left beside the program: {os.listdir(os.path.dirname(copy))}")
            # An older signed build offered as newer: its signature names its own version.
            old_build = "timestamp:1765843200\tfile:quillet-0.0.1\tversion:0.0.1"
            release.publish("99.0.0", NEW_PROGRAM, trusted_comment=old_build)
            another_pass(driver)
            state = wait_until(
                lambda: (s := update_state(driver)) and "version 0.0.1" in s.get("error", "")
                and s, 30, what=f"the rollback to be refused (now {update_state(driver)})")
            check(state["stage"] == "failed", f"the record is {state}")
            check(file_bytes(copy) == before, "the program on disk changed")
            version = driver.call("app.version")["value"]
            release.publish(version, NEW_PROGRAM)
            another_pass(driver)
            state = wait_for_stage(driver, "up-to-date")
            check(list(state) == ["stage", "at"], f"the record is {state}")
            check(file_bytes(copy) == before, "the program on disk changed")
        finally:
            stop(desk, driver)


TESTS = {n: f for n, f in globals().items()
         if n.startswith("test_") and callable(f) and f.__module__ == __name__}


def main(names):
    return run_tests(names, TESTS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
