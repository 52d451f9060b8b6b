"""What the system tests and the benchmarks share: the program started, driven and ended on a
throw-away desktop (see harness.py), its windows and pages, the file dialog, the screen's
pixels, and the runner of a test module's table."""
import contextlib
import os
import re
import signal
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, TestFailure, TestSkipped, check, wait_until  # noqa: E402
from webdriver import Driver, WebDriverError  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BINARY = os.environ.get("QUILLET_BINARY", os.path.join(os.path.dirname(__file__), "../../build/quillet"))
PAGES = ["/index.html", "/chat.html", "/live.html"]
LABELS = ["main", "live", "pet-chat"]

RECORD_EVENTS = """
window.__seenEvents = window.__seenEvents || [];
if (!window.__recording) {
  window.__recording = true;
  const previous = window.__quilletReceive;
  window.__quilletReceive = (message) => {
    window.__seenEvents.push(message);
    if (typeof previous === 'function') previous(message);
  };
}
return true;
"""


def start(desk, args=()):
    driver = Driver(os.path.abspath(BINARY), args, env=desk.env)
    try:
        driver.find_pages(PAGES)
        for page in PAGES:
            driver.in_page(page)
            driver.wait_for("return document.readyState === 'complete'")
    except Exception:
        driver.quit()
        raise
    return driver


def windows_of(desk):
    return wait_until(lambda: (w := desk.program_windows()) and all(l in w for l in LABELS) and w,
                      what="the three windows")


INFRASTRUCTURE = ("Xvfb", "openbox", "xcompmgr", "dbus-daemon", "WebKitWebDriver",
                  "at-spi-bus-laun", "at-spi2-registr")


def program_processes(desk):
    """The program and its WebKit helpers, started in this test's environment."""
    own = {proc.pid for proc in desk.procs}
    return [p for p in desk.processes() if p[1] not in INFRASTRUCTURE and p[0] not in own]


def web_processes(desk):
    """The ids of the program's web processes, in order."""
    return sorted(pid for pid, name in desk.processes() if name.startswith("WebKitWebProces"))


def stop(desk, driver):
    """Ends the program. The driver ends it when its session closes; should it not have done so
    after a while, the program is asked to terminate, as a session manager would."""
    driver.quit()
    try:
        wait_until(lambda: not program_processes(desk), 8, what="the program to end")
    except TestFailure:
        for pid, name in program_processes(desk):
            if name == "quillet":
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
    wait_until(lambda: not program_processes(desk), 15, what="the program and its helpers to end")


@contextlib.contextmanager
def running(desk, wait_for_end=False):
    """The program started on desk and driven; on leaving the driver quits (and with
    wait_for_end, the program and its helpers are waited for)."""
    driver = start(desk)
    try:
        yield driver
    finally:
        if wait_for_end:
            stop(desk, driver)
        else:
            driver.quit()


def shown_pet(desk, what="the pet window shown"):
    """The pet window's id, once the window manager shows it."""
    pet = windows_of(desk)["main"]
    wait_until(lambda: desk.map_state(pet) == "IsViewable", what=what)
    return pet


def dismiss_sign_in(driver):
    """Closes the sign-in panel that a signed-out start opens, as a person would."""
    driver.in_page("/index.html")
    driver.wait_for("return !!document.querySelector('.login-close')")
    driver.run("document.querySelector('.login-close').click()")
    driver.wait_for("return !document.querySelector('.login-dialog')")


def sign_in_by_qr(driver, approve=None):
    """Signs in from the pet page as the QR panel does, against a stand-in; approve, when
    given, plays the phone once the session is open."""
    driver.in_page("/index.html")
    session = driver.call("start_qr_login")
    check(session.get("ok"), f"start_qr_login gave {session}")
    if approve:
        approve()
    login = {"sessionId": session["value"]["session_id"],
             "pollToken": session["value"]["poll_token"]}

    def authorized():
        answer = driver.call("poll_qr_login", login)
        check(answer.get("ok"), f"poll_qr_login gave {answer}")
        return answer["value"]["status"] == "authorized"
    wait_until(authorized, 15, 0.5, what="the sign-in")


def pet_square(desk, pet, side=280):
    """The pet window's geometry once it is back to the pet's square."""
    return wait_until(lambda: (g := desk.geometry(pet)) and g[2:] == (side, side) and g,
                      what=f"the pet window at {side}x{side}")


@contextlib.contextmanager
def running_pet(compositor=False, env=None):
    """A fresh desktop with the program running and its pet shown, the sign-in panel of the
    signed-out start closed: (desk, driver, pet). env: further variables of the program."""
    with Desktop(compositor=compositor) as desk:
        desk.env.update(env or {})
        with running(desk) as driver:
            pet = shown_pet(desk)
            dismiss_sign_in(driver)
            pet_square(desk, pet)
            yield desk, driver, pet


def start_again(desk, env=None):
    """A second start of the program, run to its end."""
    return desk.run([os.path.abspath(BINARY)], timeout=30, env=env)


def record_events(driver, pages=PAGES):
    for page in pages:
        driver.in_page(page)
        driver.run(RECORD_EVENTS)


def seen_event(driver, event, timeout=15):
    """The first recorded message of the event in the current page."""
    return driver.wait_for(
        f"return (window.__seenEvents || []).find(m => m.event === '{event}')", timeout=timeout)


def grab_pixels(desk, x, y, width, height):
    """The screen's RGB bytes in a rectangle, three per pixel, row by row."""
    out = subprocess.run(["import", "-window", "root", "-depth", "8", "-crop",
                          f"{width}x{height}+{x}+{y}", "ppm:-"],
                         env=desk.env, capture_output=True, timeout=30, check=True).stdout
    magic, size, depth, pixels = out.split(b"\n", 3)  # as ImageMagick writes the header
    check(magic == b"P6" and size == f"{width} {height}".encode() and depth == b"255" and
          len(pixels) == width * height * 3, "unexpected screen capture")
    return pixels


def visible_windows_named(desk, name):
    return desk.run(["xdotool", "search", "--onlyvisible", "--name", name]).stdout.split()


def open_dialog(desk, driver, args, what):
    """Asks for an open-file dialog from the current page, which keeps the call's answer in
    window.__dialogAnswer; gives the dialog's window id."""
    driver.run(
        "window.__dialogAnswer = undefined;"
        "window.webkit.messageHandlers.quillet.postMessage(JSON.stringify({cmd: 'dialog.open',"
        " args: arguments[0]})).then(r => window.__dialogAnswer = JSON.parse(r)); return true", args)
    return wait_until(lambda: visible_windows_named(desk, args["title"]), what=what)[0]


def answer_dialog(desk, driver, dialog, title, press):
    """Presses keys (press) in the dialog until the page has the call's answer. A loaded machine
    may drop the first keys while the dialog is still settling, so they are pressed again while
    the dialog stays open."""
    for _ in range(4):
        desk.run(["xdotool", "windowactivate", "--sync", dialog])
        time.sleep(0.5)
        press()
        try:
            return driver.wait_for("return window.__dialogAnswer", timeout=4)
        except WebDriverError:
            if not visible_windows_named(desk, title):
                raise
    return None


def type_path_in_file_dialog(desk, path):
    """Types path into the focused file dialog's location entry, emptied first, and confirms."""
    desk.run(["xdotool", "key", "--clearmodifiers", "ctrl+l"])
    time.sleep(0.3)
    desk.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
    desk.run(["xdotool", "type", "--delay", "30", path])
    time.sleep(1)
    desk.run(["xdotool", "key", "Return"])


def popup_windows(desk):
    """The ids of the mapped override-redirect windows (the web view's pop-up menus and lists)."""
    tree = desk.run(["xwininfo", "-root", "-children"]).stdout
    found = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M):
        attrs = desk.run(["xwininfo", "-id", wid]).stdout
        if "Map State: IsViewable" in attrs and "Override Redirect State: yes" in attrs:
            found.append(wid)
    return found


# The exit status of a run whose tests were all skipped (as automake's test drivers read it).
SKIPPED = 77


def main(names, tests):
    """Runs the named tests of a module's table (all of them without names). Exits 1 when one
    failed, SKIPPED when every one was skipped, else 0."""
    # A run ended by SIGTERM closes its desktops as at any other end.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    failed = skipped = 0
    names = names or list(tests)
    for name in names:
        began = time.time()
        try:
            tests[name]()
            print(f"PASS {name} ({time.time() - began:.1f} s)", flush=True)
        except TestSkipped as reason:
            skipped += 1
            print(f"SKIP {name} ({time.time() - began:.1f} s): {reason}", flush=True)
        except Exception as error:  # noqa: BLE001
            failed += 1
            print(f"FAIL {name} ({time.time() - began:.1f} s): {error}", flush=True)
            if not isinstance(error, TestFailure):
                traceback.print_exc()
    if failed:
        return 1
    return SKIPPED if skipped == len(names) else 0
