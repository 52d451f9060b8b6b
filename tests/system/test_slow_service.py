"""System tests of the real program against a service that answers late: while the sign-in, the
profile, pictures and event videos wait on it, at start-up and later, the pet, its windows and
every other command go on at once.

Usage: test_slow_service.py [test names...]   (QUILLET_BINARY names the program)
"""
import contextlib
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, check, wait_until  # noqa: E402
from desktop import sign_in_by_qr, start, stop  # noqa: E402
from desktop import main as run_tests  # noqa: E402
from standin import Standin  # noqa: E402

# Late, but inside the clients' 12 s limit on the wait for an answer's head.
LATE_MS = 9000
MEDIA = "https://media.quillet.example"

# Sends a call from the page and keeps its answer in window.__late, without waiting for it.
SEND = """
window.__late = window.__late || {};
const [key, name, args] = arguments;
window.webkit.messageHandlers.quillet.postMessage(JSON.stringify({cmd: name, args}))
  .then(r => { window.__late[key] = typeof r === 'string' ? JSON.parse(r) : r; },
        e => { window.__late[key] = {ok: false, value: String(e)}; });
return true;
"""


def no_work_answer_time(driver):
    """Seconds until a command that does no work answers."""
    began = time.monotonic()
    answer = driver.call("should_quiet_for_fullscreen")
    took = time.monotonic() - began
    check(answer == {"ok": True, "value": False}, f"should_quiet_for_fullscreen gave {answer}")
    return took


@contextlib.contextmanager
def signed_in(desk, service):
    driver = start(desk)
    try:
        sign_in_by_qr(driver)
        yield driver
    finally:
        stop(desk, driver)


def test_commands_that_wait_on_a_late_service_hold_nothing_else():
    late = {"head_delay_ms": LATE_MS, "body": "{}"}
    cases = [
        ("POST /api/desktop-login/sessions", "start_qr_login", {}),
        ("GET /api/user", "current_desktop_user", {}),
        ("GET /media/images/{name}", "prepare_event_image",
         {"url": MEDIA + "/media/images/late.png"}),
        ("GET /media/videos/{name}", "prepare_event_video",
         {"eventId": "late-1", "url": MEDIA + "/media/videos/late-1.mp4"}),
    ]
    with Desktop() as desk, Standin() as service:
        desk.env.update(service.env({}))
        with signed_in(desk, service) as driver:
            for route, name, args in cases:
                service.script(route, late)
                asked = len(service.requests_to(route))
                began = time.monotonic()
                driver.run(SEND, name, name, args)
                wait_until(lambda: len(service.requests_to(route)) > asked, 10,
                           what=f"{name} to reach the service")
                no_work_answer_time(driver)
                took = time.monotonic() - began
                print(f"  {name} waiting on the service: another command answered in {took:.2f} s")
                check(took < 2, f"while {name} waited, another command took {took:.1f} s")
                check(driver.run("return !(arguments[0] in (window.__late || {}))", name),
                      f"{name} answered before the service did")
            # Each still gets its own answer once the service answers.
            for _, name, _ in cases:
                driver.wait_for("return arguments[0] in (window.__late || {})", name,
                                timeout=LATE_MS / 1000 * 3 + 10)


def test_a_late_service_at_start_up_holds_nothing_else():
    """A restart with the saved sign-in: the profile and the avatars that both pages prepare
    come late; the pages load and commands answer meanwhile."""
    with Desktop() as desk, Standin() as service:
        desk.env.update(service.env({}))
        with signed_in(desk, service) as driver:
            wait_until(lambda: service.requests_to("GET /media/images/{name}"), 20,
                       what="the avatars to load")
        late = {"head_delay_ms": LATE_MS, "body": "{}"}
        service.script("GET /api/user", late, times=4)
        service.script("GET /media/images/{name}", late, times=16)
        # When the profile request reaches the service, seen from outside the program.
        asked = {}

        def watch():
            while "at" not in asked and time.monotonic() < deadline:
                if service.requests_to("GET /api/user"):
                    asked["at"] = time.monotonic()
                time.sleep(0.05)
        deadline = time.monotonic() + 60
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        driver = start(desk)
        try:
            driver.in_page("/index.html")
            watcher.join(30)
            check("at" in asked, "the saved sign-in's profile was never asked for")
            no_work_answer_time(driver)
            took = time.monotonic() - asked["at"]
            print(f"  at start-up, with the profile and avatars late, another command answered "
                  f"{took:.2f} s after the profile was asked for")
            check(took < LATE_MS / 1000 / 2,
                  f"at start-up another command answered only {took:.1f} s after the profile "
                  f"was asked for (the service answers after {LATE_MS / 1000:.0f} s)")
        finally:
            stop(desk, driver)


TESTS = {n: f for n, f in globals().items()
         if n.startswith("test_") and callable(f) and f.__module__ == __name__}


if __name__ == "__main__":
    sys.exit(run_tests(sys.argv[1:], TESTS))
