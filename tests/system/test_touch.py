"""System tests of the pet a person can touch: the right-click menu and the window that grows
for it, petting, dragging the window, and the settings that stay across a restart.

Usage: test_touch.py [test names...]   (QUILLET_BINARY names the program)
"""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, check, wait_until  # noqa: E402
from desktop import dismiss_sign_in, popup_windows, running, running_pet, shown_pet  # noqa: E402
from desktop import main as run_tests  # noqa: E402

# The pet's box relative to the window's bottom-right corner, as the page lays it out (without
# the gaze, which leans the pet towards the pointer).
PET_BOX = """
const m = document.querySelector('.pet-motion');
return [innerWidth - (m.offsetLeft + m.offsetWidth), innerHeight - (m.offsetTop + m.offsetHeight),
        m.offsetWidth, m.offsetHeight];
"""
STAGE_CLASSES = "return document.querySelector('.pet-stage').className"


def xdo(desk, *args):
    desk.run(["xdotool", *map(str, args)])


def right_bottom(geometry):
    x, y, width, height = geometry
    return x + width, y + height


def resized_to(desk, pet, width, height):
    return wait_until(lambda: (g := desk.geometry(pet)) and g[2:] == (width, height) and g,
                      what=f"the pet window at {width}x{height}")


def test_menu_widens_the_window_around_the_unmoved_pet():
    with running_pet(compositor=True) as (desk, driver, pet):
        before = resized_to(desk, pet, 280, 280)
        pet_before = driver.run(PET_BOX)
        popups_before = popup_windows(desk)
        x, y = before[0] + 140, before[1] + 40
        xdo(desk, "mousemove", "--sync", x, y)
        xdo(desk, "click", "3")
        driver.wait_for("return !!document.querySelector('.context-menu')")
        grown = resized_to(desk, pet, 610, 370)
        check(right_bottom(grown) == right_bottom(before),
              f"right and bottom edges moved: {before} -> {grown}")
        check(driver.run(PET_BOX) == pet_before,
              f"the pet moved inside the window: {pet_before} -> {driver.run(PET_BOX)}")
        check(popup_windows(desk) == popups_before, "a web view menu opened beside the pet's menu")
        # The menu opens under the pointer, pulled back where it would come closer than 6 px to
        # the grown window's right edge (it is as wide as the pet's name needs).
        left, top, width = driver.run(
            "const r = document.querySelector('.context-menu').getBoundingClientRect();"
            "return [Math.round(r.left), Math.round(r.top), Math.round(r.width)]")
        pointer = (x - grown[0], y - grown[1])
        check(abs(left - min(pointer[0], grown[2] - 6 - width)) <= 1 and top == pointer[1],
              f"menu at {(left, top)}, {width} px wide, pointer at {pointer}")
        labels = driver.run(
            "return [...document.querySelectorAll('.context-menu button')].map(b => b.textContent)")
        check(labels[0] == "问问宠物" and labels[-1] == "退出", f"menu entries {labels}")
        if os.environ.get("QUILLET_SHOTS"):
            desk.screenshot(os.path.join(os.environ["QUILLET_SHOTS"], "menu.png"))

        xdo(desk, "key", "Escape")
        driver.wait_for("return !document.querySelector('.context-menu')")
        back = resized_to(desk, pet, 280, 280)
        check(right_bottom(back) == right_bottom(before), f"edges moved: {before} -> {back}")
        # The page lays itself out for the smaller window within a frame or two of the resize.
        wait_until(lambda: driver.run(PET_BOX) == pet_before, 1,
                   what=f"the pet back at {pet_before} after the window shrank")


def test_double_click_pets_and_returns_to_idle():
    with running_pet() as (desk, driver, pet):
        x, y, width, height = resized_to(desk, pet, 280, 280)
        xdo(desk, "mousemove", "--sync", x + width // 2, y + height // 2)
        xdo(desk, "click", "--repeat", "2", "--delay", "80", "1")
        line = driver.wait_for(
            "const n = document.querySelector('.interaction-notice'); return n && n.textContent")
        lines = ["好舒服呀～", "再摸摸我", "我也喜欢你", "呼噜呼噜～", "来玩呀！", "抓到你啦～", "一起玩一会儿",
                 "今天也要有活力！", "咦？什么声音？", "我发现动静了", "让我看看～", "保持警觉！"]
        check(line in lines, f"notice {line!r}")
        classes = driver.run(STAGE_CLASSES)
        check(re.search(r"\bis-(happy|roam|curious)\b", classes), f"stage {classes}")
        check(desk.geometry(pet)[2:] == (280, 366) or resized_to(desk, pet, 280, 366), "notice height")
        driver.wait_for("return /\\bis-idle\\b/.test(document.querySelector('.pet-stage').className)"
                        " && !document.querySelector('.interaction-notice')", timeout=8)
        resized_to(desk, pet, 280, 280)


def saved_position(desk):
    try:
        with open(os.path.join(desk.env["XDG_DATA_HOME"], "app.quillet.pet", "window-position.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def test_press_and_drag_moves_the_window_and_saves_its_place():
    with Desktop() as desk, running(desk) as driver:
        pet = shown_pet(desk)
        dismiss_sign_in(driver)
        x, y, width, height = resized_to(desk, pet, 280, 280)
        sx, sy = x + width // 2, y + height // 2
        xdo(desk, "mousemove", "--sync", sx, sy)
        xdo(desk, "mousedown", "1")
        for step in range(1, 21):
            xdo(desk, "mousemove", "--sync", sx - 15 * step, sy - 10 * step)
            time.sleep(0.02)
        # Both marks are read from one rendering: they are set together when the drag starts.
        facing = driver.wait_for(
            "return /\\bis-dragging\\b/.test(document.querySelector('.pet-stage').className)"
            " && document.querySelector('.pet-appearance').className")
        check("patrol-left" in facing, f"the pet does not face the way it is pulled: {facing}")
        # On a loaded machine the window manager may take the pointer only after the last pull;
        # it moves the window at the next motion, so the hand moves on a little, as a person's does.
        end_x, end_y = sx - 300, sy - 200
        xdo(desk, "mousemove", "--sync", end_x - 1, end_y)
        time.sleep(0.05)
        xdo(desk, "mousemove", "--sync", end_x, end_y)
        wait_until(lambda: (g := desk.geometry(pet)) and g[:2] != (x, y), what="the window following")
        xdo(desk, "mouseup", "1")
        driver.wait_for("return !/\\bis-dragging\\b/.test(document.querySelector('.pet-stage').className)")
        moved = wait_until(lambda: (g := desk.geometry(pet)) and g[:2] != (x, y) and g, what="the move")
        check(abs(moved[0] - (x - 300)) <= 3 and abs(moved[1] - (y - 200)) <= 3,
              f"window at {moved[:2]}, expected near {(x - 300, y - 200)}")
        check(driver.run("return document.querySelector('.pet-appearance').className").endswith("patrol-none"),
              "the facing stays after the drag")
        check(re.search(r"\bis-idle\b", driver.run(STAGE_CLASSES)), "not idle after the drag")
        # The pointer is free again: moving it does not move the window.
        xdo(desk, "mousemove", "--sync", 100, 100)
        time.sleep(0.5)
        check(desk.geometry(pet)[:2] == moved[:2], "the window follows the pointer after the release")
        wait_until(lambda: saved_position(desk) == {"x": moved[0], "y": moved[1]},
                   what=f"the place {moved[:2]} saved")


def above(desk, pet):
    return "_NET_WM_STATE_ABOVE" in desk.xprop(pet, "_NET_WM_STATE")


def test_always_on_top_switched_off_stays_off_after_a_restart():
    with Desktop() as desk:
        with running(desk, wait_for_end=True) as driver:
            pet = shown_pet(desk)
            dismiss_sign_in(driver)
            wait_until(lambda: above(desk, pet), what="the pet window kept above")
            x, y, width, height = resized_to(desk, pet, 280, 280)
            xdo(desk, "mousemove", "--sync", x + width // 2, y + height // 2)
            xdo(desk, "click", "3")
            driver.wait_for("return !!document.querySelector('.context-menu')")
            driver.run("[...document.querySelectorAll('.context-menu button')]"
                       ".find(b => b.textContent === '设置').click()")
            driver.wait_for("return !!document.querySelector('.settings-dialog')")
            resized_to(desk, pet, 610, 370)
            # A click on the row's title toggles the checkbox, as a person would.
            box = driver.run(
                "const row = [...document.querySelectorAll('.settings-row')]"
                ".find(r => r.textContent.includes('始终置顶'));"
                "const r = row.querySelector('strong').getBoundingClientRect();"
                "return [Math.round(r.left + 5), Math.round(r.top + r.height / 2)]")
            g = desk.geometry(pet)
            xdo(desk, "mousemove", "--sync", g[0] + box[0], g[1] + box[1])
            xdo(desk, "click", "1")
            driver.wait_for("return !document.querySelector('input[name=alwaysOnTop]').checked")
            wait_until(lambda: not above(desk, pet), what="the above state removed")
            if os.environ.get("QUILLET_SHOTS"):
                desk.screenshot(os.path.join(os.environ["QUILLET_SHOTS"], "settings.png"))
            stored = driver.run("return JSON.parse(localStorage.getItem('velinka-desktop-settings'))")
            check(stored["alwaysOnTop"] is False, f"stored settings {stored}")
        with running(desk) as driver:
            pet = shown_pet(desk, "the restarted pet window")
            driver.in_page("/index.html")
            driver.wait_for("return !!document.querySelector('.pet-stage')")
            time.sleep(1.5)
            check(not above(desk, pet), "the restarted pet window is kept above again")


TESTS = {n: f for n, f in globals().items() if n.startswith("test_") and callable(f) and f.__module__ == __name__}


if __name__ == "__main__":
    sys.exit(run_tests(sys.argv[1:], TESTS))
