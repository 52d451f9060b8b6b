"""System tests of the pet window's account and pets against the cloud stand-in: QR sign-in with
a code a QR reader decodes, the profile and pet list loads, the saved pet across restarts, an
offline start and a sign-in the service rejects; presses and double-clicks on the sign-in panel
and the pet picker, which neither drag nor pet the pet.

Usage: test_account.py [test names...]   (QUILLET_BINARY names the program)
"""
import base64
import contextlib
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, check, wait_until  # noqa: E402
from desktop import start, stop  # noqa: E402
from desktop import main as run_tests  # noqa: E402
from standin import Standin  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

DEVICE_PET = "velinka-current-pet:device-default"
METADATA = "velinka-current-pet-metadata:device-default"


@contextlib.contextmanager
def desktop_with_service():
    with Desktop() as desk, Standin(approve_qr=False) as service:
        desk.env.update(service.env({}))
        yield desk, service


@contextlib.contextmanager
def program(desk):
    driver = start(desk)
    try:
        driver.in_page("/index.html")
        yield driver
    finally:
        stop(desk, driver)


def shows(driver, species):
    """Whether the pet window comes to draw the species, judged from its frame's address."""
    try:
        driver.wait_for("const i = document.querySelector('img.pet');"
                        "return i && i.getAttribute('src').includes('pet-frames-dog') === arguments[0]",
                        species == "dog", timeout=15)
        return True
    except WebDriverError:
        return False


def signed_in_pet(driver, service, key):
    """Waits until the page has loaded the pet list and chosen (and described) the pet of key."""
    wait_until(lambda: "GET /api/chat/conversations" in service.routes(), 20, what="the pet list load")
    driver.wait_for("return localStorage.getItem(arguments[0]) === arguments[1] &&"
                    "JSON.parse(localStorage.getItem(arguments[2]) || '{}').stableId === arguments[1]",
                    DEVICE_PET, key, METADATA, timeout=20)


def test_qr_sign_in_then_the_saved_pet_across_restarts():
    with desktop_with_service() as (desk, service):
        # First start: nobody signed in, the panel shows a code a QR reader decodes.
        with program(desk) as driver:
            src = driver.wait_for(
                "const i = document.querySelector('.login-qr'); return i && i.complete && i.src", timeout=20)
            check(src.startswith("data:image/png;base64,"), f"the QR image is {src[:40]}")
            png = os.path.join(desk.tmp, "qr.png")
            with open(png, "wb") as f:
                f.write(base64.b64decode(src.split(",", 1)[1]))
            decoded = subprocess.run(["zbarimg", "--raw", "-q", png], capture_output=True, text=True,
                                     timeout=30).stdout.strip()
            code = driver.run("return document.querySelector('.login-code').textContent")
            match = re.fullmatch(r"quillet-login://session/(sess-[\w-]+)\?code=(\d+)", decoded)
            check(match, f"the QR code reads {decoded!r}")
            check(code == "确认码 " + match.group(2), f"the confirm code reads {code!r}")
            # The page polls that session; the phone approves it.
            wait_until(lambda: any(r.endswith("/exchange") for r in service.routes()), 10,
                       what="a poll of the session")
            check(service.control("/__standin/approve", {"session_id": match.group(1)}).get("ok"),
                  "the stand-in did not approve")
            driver.wait_for("return !document.querySelector('.login-layer')", timeout=15)
            # The page asks for the profile once signed in; the call runs off the event loop, so
            # it may reach the service a moment after the panel has closed.
            wait_until(lambda: "GET /api/user" in service.routes(), 10, what="the profile load")
            user = driver.call("current_desktop_user")
            check(user["ok"] and user["value"]["logged_in"] and user["value"]["uid"] == "user-1",
                  f"current_desktop_user gave {user}")
            # The service lists 团子 (pet-tuanzi), 豆豆 (conv-doudou), 小黑 (pet-xiaohei); ordered
            # by key the dog comes first and, with nothing saved, is the one shown.
            signed_in_pet(driver, service, "conv-doudou")
            check(shows(driver, "dog"), "the first pet in order is not on show")
            # Another choice, as the picker stores it.
            driver.run("localStorage.setItem('velinka-current-pet:user-1', 'pet-xiaohei');"
                       "localStorage.setItem(arguments[0], 'pet-xiaohei')", DEVICE_PET)
            time.sleep(1)

        # A restart keeps the sign-in and the choice: the cat 小黑 comes back.
        service.control("/__standin/reset", {})
        with program(desk) as driver:
            signed_in_pet(driver, service, "pet-xiaohei")
            metadata = json.loads(driver.run("return localStorage.getItem(arguments[0])", METADATA))
            check(metadata["name"] == "小黑", f"the saved metadata is {metadata}")
            check(shows(driver, "cat"), "the saved cat is not on show")
            driver.run("localStorage.setItem('velinka-current-pet:user-1', 'conv-doudou')")
            time.sleep(1)
        with program(desk) as driver:
            signed_in_pet(driver, service, "conv-doudou")
            time.sleep(1)

        # The profile answers but the list cannot be loaded: the saved dog still shows.
        service.control("/__standin/reset", {})
        service.control("/__standin/script", {"route": "GET /api/chat/conversations",
                                              "reply": {"status": 503, "json": {}}, "times": 20})
        with program(desk) as driver:
            wait_until(lambda: "GET /api/chat/conversations" in service.routes(), 20,
                       what="the pet list load")
            check(shows(driver, "dog"), "the saved dog is not on show offline")
            check(driver.run("return !document.querySelector('.login-layer')"), "asked to sign in")

        # The service rejects the sign-in: the panel comes back, page storage kept.
        service.control("/__standin/reset", {})
        service.control("/__standin/script", {"route": "GET /api/user",
                                              "reply": {"status": 401, "json": {}}, "times": 5})
        with program(desk) as driver:
            driver.wait_for("return !!document.querySelector('.login-qr')", timeout=20)
            kept = driver.run("return localStorage.getItem(arguments[0])", DEVICE_PET)
            check(kept == "conv-doudou", f"the saved pet became {kept!r}")


# Set once the pet's own drag has marked the stage, however briefly.
WATCH_DRAG = """
window.__petDragged = false;
new MutationObserver(() => {
  if (document.querySelector('.pet-stage.is-dragging')) window.__petDragged = true;
}).observe(document.querySelector('.pet-stage'), {attributes: true});
return true;
"""


def xdo(desk, *args):
    desk.run(["xdotool", *map(str, args)])


def point_of(driver, desk, pet, script):
    """The screen point of the element's middle (the script returns [element, dx, dy] to shift it)."""
    x, y = driver.run("const [e, dx, dy] = (() => {" + script + "})(); const r = e.getBoundingClientRect();"
                      "return [Math.round(r.left + r.width / 2 + dx), Math.round(r.top + r.height / 2 + dy)]")
    g = desk.geometry(pet)
    return g[0] + x, g[1] + y


def press_and_move(desk, x, y, dx=-60, dy=-40):
    xdo(desk, "mousemove", "--sync", x, y)
    xdo(desk, "mousedown", 1)
    for step in range(1, 11):
        xdo(desk, "mousemove", "--sync", x + dx * step // 10, y + dy * step // 10)
        time.sleep(0.03)
    xdo(desk, "mouseup", 1)
    time.sleep(0.6)


def double_click(desk, x, y):
    xdo(desk, "mousemove", "--sync", x, y)
    xdo(desk, "click", "--repeat", "2", "--delay", "80", 1)
    time.sleep(1)


NOTICE = "const n = document.querySelector('.interaction-notice'); return n ? n.textContent : ''"
# What a petting says; the signed-in start may show another notice (a pet's unread messages).
PETTING_LINES = {"好舒服呀～", "再摸摸我", "我也喜欢你", "呼噜呼噜～", "来玩呀！", "抓到你啦～", "一起玩一会儿",
                 "今天也要有活力！", "咦？什么声音？", "我发现动静了", "让我看看～", "保持警觉！"}


def test_the_panels_take_presses_and_double_clicks_without_the_pet():
    with desktop_with_service() as (desk, service), program(desk) as driver:
        pet = wait_until(lambda: desk.program_windows().get("main"), what="the pet window")
        driver.wait_for("return !!document.querySelector('.login-qr')", timeout=20)
        wait_until(lambda: desk.geometry(pet)[2:] == (610, 370), what="the window widened for the panel")
        driver.run(WATCH_DRAG)
        # The close button is the dialogs' 23 px circle with a 15 px icon; the hint breaks only
        # between its two phrases.
        sizes = driver.run("const b = document.querySelector('.login-close'), i = b.querySelector('img');"
                           "return [b.offsetWidth, b.offsetHeight, i.offsetWidth, i.offsetHeight]")
        check(sizes == [23, 23, 15, 15], f"the close button and its icon measure {sizes}")
        pieces = driver.run("return [...document.querySelectorAll('.login-hint span')]"
                            ".map(s => s.getClientRects().length)")
        check(pieces == [1, 1], f"the hint's phrases take {pieces} lines each")
        # Presses moved over the card (its heading, its hint, just beside its close button)
        # move nothing: neither the window nor the pet.
        for script in ["return [document.querySelector('.login-dialog h2'), 0, 0]",
                       "return [document.querySelector('.login-hint'), 0, 0]",
                       "const b = document.querySelector('.login-close');"
                       "return [b, -b.getBoundingClientRect().width / 2 - 3, 0]"]:
            before = desk.geometry(pet)
            press_and_move(desk, *point_of(driver, desk, pet, script))
            check(desk.geometry(pet) == before, f"a press on the card moved the window: {before} -> "
                  f"{desk.geometry(pet)} ({script})")
        check(driver.run("return window.__petDragged") is False, "the pet's own drag started on the card")
        # The backdrop beside the card moves the window, and only the window.
        before = desk.geometry(pet)
        press_and_move(desk, before[0] + 450, before[1] + 40)
        moved = wait_until(lambda: (g := desk.geometry(pet)) and g[:2] != before[:2] and g,
                           what="the window moved by the backdrop")
        check(abs(moved[0] - (before[0] - 60)) <= 3 and abs(moved[1] - (before[1] - 40)) <= 3,
              f"the backdrop moved the window from {before[:2]} to {moved[:2]}")
        check(driver.run("return window.__petDragged") is False, "the pet's own drag started on the backdrop")
        # A double-click on the card does not pet.
        double_click(desk, *point_of(driver, desk, pet, "return [document.querySelector('.login-dialog h2'), 0, 0]"))
        shown = driver.run(NOTICE)
        check(shown not in PETTING_LINES, f"a double-click on the sign-in card petted: {shown!r}")

        # Signed in, the pet picker: a double-click on it does not pet either.
        service.approve()
        driver.wait_for("return !document.querySelector('.login-layer')", timeout=20)
        signed_in_pet(driver, service, "conv-doudou")
        wait_until(lambda: desk.geometry(pet)[2:] == (280, 280), what="the pet's square")
        g = desk.geometry(pet)
        xdo(desk, "mousemove", "--sync", g[0] + 140, g[1] + 90)
        xdo(desk, "click", 3)
        driver.wait_for("return !!document.querySelector('.context-menu')")
        wait_until(lambda: desk.geometry(pet)[2:] == (610, 370), what="the window widened for the menu")
        xdo(desk, "mousemove", "--sync", *point_of(
            driver, desk, pet, "return [[...document.querySelectorAll('.context-menu button')]"
                               ".find(b => b.textContent.startsWith('当前宠物')), 0, 0]"))
        xdo(desk, "click", 1)
        driver.wait_for("return !!document.querySelector('.pet-picker h2')")
        time.sleep(0.5)
        double_click(desk, *point_of(driver, desk, pet, "return [document.querySelector('.pet-picker h2'), 0, 0]"))
        shown = driver.run(NOTICE)
        check(shown not in PETTING_LINES, f"a double-click on the pet picker petted: {shown!r}")
        check(driver.run("return !!document.querySelector('.pet-picker')"), "the picker closed")


TESTS = {n: f for n, f in globals().items()
         if n.startswith("test_") and callable(f) and f.__module__ == __name__}


if __name__ == "__main__":
    sys.exit(run_tests(sys.argv[1:], TESTS))
