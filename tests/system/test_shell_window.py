"""System tests of the pet window's shell behaviour on a real window manager: a minimised pet
stays minimised, every step of a glide is saved, results keep their key order, the pet comes back
where it was put after quitting from its menu and after being hidden, and autostart starts the
running program.

Usage: test_shell_window.py [test names...]   (QUILLET_BINARY names the program)
"""
import ctypes
import os
import re
import signal
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, TestFailure, check, wait_until  # noqa: E402
from webdriver import WebDriverError  # noqa: E402
from standin import Standin  # noqa: E402
from desktop import (BINARY, dismiss_sign_in, pet_square, popup_windows,  # noqa: E402
                          program_processes, running, running_pet, shown_pet, start_again)
from desktop import main as run_tests  # noqa: E402


def wm_state(desk, window):
    return desk.xprop(window, "WM_STATE")


def minimized(desk, window):
    return "window state: Iconic" in wm_state(desk, window)


def test_second_start_leaves_a_minimised_pet_minimised():
    with running_pet() as (desk, _, pet):
        desk.run(["xdotool", "windowminimize", "--sync", str(pet)])
        wait_until(lambda: minimized(desk, pet), what="the pet minimised")
        second = start_again(desk)
        check(second.returncode == 0, f"second start ended with {second.returncode}")
        # The listener handles the connection at once; give the window manager time to act.
        time.sleep(2)
        check(minimized(desk, pet), f"the pet was restored: {wm_state(desk, pet)}")
        check(desk.map_state(pet) != "IsViewable", "the minimised pet is shown")


class PositionWrites:
    """Counts the completed writes of window-position.json through inotify. Opens are watched
    too: the kernel merges an event into an identical one still unread, and the open between
    two writes keeps them apart."""
    IN_CLOSE_WRITE = 0x8
    IN_OPEN = 0x20

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        check(self.fd >= 0, "inotify is not available")
        os.makedirs(folder, exist_ok=True)
        watch = self.libc.inotify_add_watch(self.fd, folder.encode(),
                                            self.IN_CLOSE_WRITE | self.IN_OPEN)
        check(watch >= 0, "cannot watch the data folder")
        self.count = 0

    def take(self):
        """Writes since the last call."""
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
                if name == b"window-position.json" and mask & self.IN_CLOSE_WRITE:
                    self.count += 1
                offset += 16 + length
        taken, self.count = self.count, 0
        return taken

    def close(self):
        os.close(self.fd)


def test_every_step_of_a_glide_is_saved():
    with running_pet() as (desk, driver, pet):
        folder = os.path.join(desk.env["XDG_DATA_HOME"], "app.quillet.pet")
        saved = os.path.join(folder, "window-position.json")
        writes = PositionWrites(folder)
        try:
            x, y, _, _ = desk.geometry(pet)
            time.sleep(1)
            writes.take()
            # 320 ms in 16 ms frames: a glide of 20 steps, each to a new place (the arc keeps
            # the last steps apart where the easing barely moves).
            driver.in_page("/index.html")
            answer = driver.call("animate_pet_window", {"targetX": x - 400, "targetY": y - 200,
                                                        "arcHeight": 100, "durationMs": 320})
            check(answer == {"ok": True, "value": None}, f"animate_pet_window gave {answer}")
            wait_until(lambda: desk.geometry(pet)[:2] == (x - 400, y - 200),
                       what="the pet at the glide's end")
            time.sleep(1)
            count = writes.take()
            check(count == 20, f"a glide of 20 steps saved the position {count} times")
            with open(saved) as f:
                check(f.read() == f'{{"x":{x - 400},"y":{y - 200}}}', "the last step is not saved")
        finally:
            writes.close()


def saved_text(desk):
    try:
        with open(os.path.join(desk.env["XDG_DATA_HOME"], "app.quillet.pet", "window-position.json")) as f:
            return f.read()
    except OSError:
        return ""


def xdo(desk, *args):
    desk.run(["xdotool", *map(str, args)])


def click_element(desk, driver, pet, script, button=1):
    """Clicks, with the real pointer, the middle of the element the script returns."""
    x, y = driver.run("const e = (() => {" + script + "})(); const r = e.getBoundingClientRect();"
                      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]")
    g = desk.geometry(pet)
    xdo(desk, "mousemove", "--sync", g[0] + x, g[1] + y)
    xdo(desk, "click", button)


def open_menu(desk, driver, pet):
    x, y, width, height = desk.geometry(pet)
    xdo(desk, "mousemove", "--sync", x + width // 2, y + height // 3)
    xdo(desk, "click", 3)
    driver.wait_for("return !!document.querySelector('.context-menu')")
    return wait_until(lambda: (g := desk.geometry(pet)) and g[2:] == (610, 370) and g,
                      what="the window widened for the menu")


def menu_entry(label):
    return ("return [...document.querySelectorAll('.context-menu button')]"
            f".find(b => b.textContent === {label!r})")


def test_quitting_from_the_open_menu_keeps_the_pets_place():
    with Desktop() as desk:
        with running(desk) as driver:
            pet = shown_pet(desk)
            dismiss_sign_in(driver)
            pet_square(desk, pet)
            # Near the top-left corner, where the widened window reaches past the screen's edge.
            xdo(desk, "windowmove", "--sync", pet, 40, 30)
            wait_until(lambda: saved_text(desk) == '{"x":40,"y":30}', what="the place saved")
            open_menu(desk, driver, pet)
            click_element(desk, driver, pet, menu_entry("退出"))
            wait_until(lambda: not program_processes(desk), 15, what="the program to quit")
            driver.quit()
        check(saved_text(desk) == '{"x":40,"y":30}', f"quitting saved {saved_text(desk)}")
        with running(desk) as driver:
            pet = shown_pet(desk, "the restarted pet window")
            dismiss_sign_in(driver)
            back = pet_square(desk, pet)
            check(back[:2] == (40, 30), f"the restarted pet is at {back[:2]}, not (40, 30)")


def test_a_large_pet_comes_back_where_it_was_put():
    with Desktop() as desk:
        with running(desk, wait_for_end=True) as driver:
            pet = shown_pet(desk)
            dismiss_sign_in(driver)
            pet_square(desk, pet)
            driver.run("localStorage.setItem('velinka-desktop-settings', JSON.stringify("
                       "Object.assign(JSON.parse(localStorage.getItem('velinka-desktop-settings') || '{}'),"
                       " {petSize: 'large'})))")
        with running(desk, wait_for_end=True) as driver:
            pet = shown_pet(desk)
            dismiss_sign_in(driver)
            pet_square(desk, pet, 320)
            xdo(desk, "windowmove", "--sync", pet, 300, 200)
            wait_until(lambda: desk.geometry(pet)[:2] == (300, 200), what="the pet moved")
            time.sleep(1)
        # The window starts at 280 x 280 and the page then grows it to the pet's 320 px, keeping
        # its bottom-right corner: the square must end where it was.
        with running(desk) as driver:
            pet = shown_pet(desk, "the restarted pet window")
            dismiss_sign_in(driver)
            back = pet_square(desk, pet, 320)
            check(back[:2] == (300, 200), f"the large pet came back at {back[:2]}, not (300, 200)")


def test_a_hidden_pet_comes_back_where_it_was():
    with running_pet() as (desk, driver, pet):
        xdo(desk, "windowmove", "--sync", pet, 700, 400)
        wait_until(lambda: saved_text(desk) == '{"x":700,"y":400}', what="the place saved")
        # A close request hides the pet; a second start shows it again.
        xdo(desk, "windowactivate", "--sync", pet)
        xdo(desk, "key", "--clearmodifiers", "alt+F4")
        wait_until(lambda: desk.map_state(pet) == "IsUnMapped", what="the pet hidden")
        check(start_again(desk).returncode == 0, "the second start failed")
        wait_until(lambda: desk.map_state(pet) == "IsViewable", what="the pet shown again")
        time.sleep(1)
        check(desk.geometry(pet)[:2] == (700, 400), f"shown again at {desk.geometry(pet)[:2]}")
        check(saved_text(desk) == '{"x":700,"y":400}', f"the saved place became {saved_text(desk)}")


def popup_menus(desk):
    """The geometry of every mapped pop-up window (the web view's pop-up lists)."""
    return [desk.geometry(wid) for wid in popup_windows(desk)]


def open_settings(desk, driver, pet):
    open_menu(desk, driver, pet)
    click_element(desk, driver, pet, menu_entry("设置"))
    driver.wait_for("return !!document.querySelector('.settings-dialog')")


SETTINGS_OPEN = "return !!document.querySelector('.settings-dialog')"


def test_the_size_list_of_the_settings_is_chosen_with_the_mouse():
    with running_pet() as (desk, driver, pet):
        open_settings(desk, driver, pet)
        before = popup_menus(desk)
        click_element(desk, driver, pet, "return document.querySelector('select[name=petSize]')")
        popup = wait_until(lambda: [p for p in popup_menus(desk) if p not in before],
                           what="the size list's pop-up")[0]
        check(driver.run(SETTINGS_OPEN), "opening the list closed the settings")
        # The list's three entries, 小, 标准 and 大, fill the pop-up from top to bottom.
        x, y, width, height = popup
        xdo(desk, "mousemove", "--sync", x + width // 2, y + height * 5 // 6)
        xdo(desk, "click", 1)
        wait_until(lambda: (g := desk.geometry(pet)) and g[2:] == (650, 370), what="the window grown for 大")
        check(driver.run("return document.querySelector('select[name=petSize]').value") == "large",
              "大 is not chosen")
        time.sleep(0.5)
        check(driver.run(SETTINGS_OPEN), "choosing from the list closed the settings")
        # Another program's window taking the focus still closes them.
        other = desk.start_program("xmessage", ["-geometry", "+20+20", "other"], "xmessage.log")
        try:
            wid = wait_until(lambda: desk.run(["xdotool", "search", "--sync", "--class", "xmessage"])
                             .stdout.split(), what="the other window")[0]
            xdo(desk, "windowactivate", "--sync", wid)
            driver.wait_for("return !document.querySelector('.settings-dialog')")
        finally:
            other.terminate()
        pet_square(desk, pet, 320)


LIST_STATE = """
const select = document.querySelector(`select[name=${arguments[0]}]`);
return {value: select.value, options: [...select.options].map(o => [o.value, o.text])};
"""


def choose_from_the_lists_at_a_persons_pace(desk, driver, pet):
    """Opens the size list and the pet list, reads each for three seconds, clicks an entry."""
    for name in ["petSize", "pet"]:
        state = driver.run(LIST_STATE, name)
        values = [value for value, _ in state["options"]]
        # 大 for the size; for the pet, the first one that is not the current pet.
        wanted = "large" if name == "petSize" else next(v for v in values if v != state["value"])
        select = f"document.querySelector('select[name={name}]')"
        driver.run(f"{select}.scrollIntoView({{block: 'center'}})")
        time.sleep(0.3)
        before = popup_menus(desk)
        click_element(desk, driver, pet, f"return {select}")
        popup = wait_until(lambda: [p for p in popup_menus(desk) if p not in before],
                           what=f"the {name} list's pop-up")[0]
        time.sleep(3)
        if folder := os.environ.get("QUILLET_SCREENSHOTS"):
            desk.screenshot(os.path.join(folder, f"settings-{name}-list.png"))
        check(driver.run(SETTINGS_OPEN), f"the settings closed while the {name} list was open")
        check(popup in popup_menus(desk), f"the {name} list closed by itself")
        # The entries fill the pop-up from top to bottom.
        x, y, width, height = popup
        row = height / len(values)
        xdo(desk, "mousemove", "--sync", x + width // 2, y + int(row * (values.index(wanted) + 0.5)))
        time.sleep(0.3)
        xdo(desk, "click", 1)
        wait_until(lambda: driver.run(LIST_STATE, name)["value"] == wanted,
                   what=f"{wanted} chosen from the {name} list")
        if name == "petSize":
            wait_until(lambda: (g := desk.geometry(pet)) and g[2:] == (650, 370),
                       what="the window grown for 大")
        time.sleep(1)
        check(driver.run(SETTINGS_OPEN), f"choosing from the {name} list closed the settings")
        check(not [p for p in popup_menus(desk) if p not in before], f"the {name} list stayed")


def test_the_lists_of_the_settings_wait_while_a_person_looks_at_them():
    # A person opens a list, reads it for a few seconds and then clicks an entry in it: the
    # settings stay open all the while, and the entry clicked is applied. Signed in (the
    # stand-in approves the sign-in panel's code), the pet list holds the user's pets.
    with Desktop() as desk, Standin() as service:
        desk.env.update(service.env({}))
        with running(desk) as driver:
            pet = shown_pet(desk)
            driver.in_page("/index.html")
            driver.wait_for("return !document.querySelector('.login-layer')", timeout=30)
            pet_square(desk, pet)
            open_settings(desk, driver, pet)
            wait_until(lambda: len(driver.run(LIST_STATE, "pet")["options"]) > 1,
                       what="the user's pets in the list")
            choose_from_the_lists_at_a_persons_pace(desk, driver, pet)


def test_every_switch_of_the_settings_takes_a_click_at_its_right_edge():
    with running_pet() as (desk, driver, pet):
        open_settings(desk, driver, pet)
        names = driver.run("return [...document.querySelectorAll('.settings-check')].map(c => c.name)")
        check(len(names) == 4, f"switches {names}")
        g = desk.geometry(pet)
        for name in names:
            select = f"document.querySelector('input[name={name}]')"
            was = driver.run(f"return {select}.checked")
            # The switch scrolled into the list's view, then clicked 1 px inside its right edge.
            driver.run(f"{select}.scrollIntoView({{block: 'center'}})")
            time.sleep(0.3)
            x, y = driver.run(f"const r = {select}.getBoundingClientRect();"
                              "return [Math.floor(r.right) - 2, Math.round(r.top + r.height / 2)]")
            xdo(desk, "mousemove", "--sync", g[0] + x, g[1] + y)
            xdo(desk, "click", 1)
            try:
                driver.wait_for(f"return {select}.checked !== arguments[0]", was, timeout=3)
            except WebDriverError:
                raise TestFailure(f"{name} did not take a click at {x}, {y}") from None


def test_a_size_asked_for_while_the_window_manager_lags_is_not_lost():
    # A loaded machine's window manager answers late: the window grows for a panel and is asked
    # back to the pet's square before the growth has shown. The window must end at the square.
    with running_pet() as (desk, driver, pet):
        before = desk.geometry(pet)
        driver.in_page("/index.html")
        os.kill(desk.window_manager.pid, signal.SIGSTOP)
        try:
            for width, height in [(610, 370), (280, 280)]:
                answer = driver.call("resize_pet_window",
                                     {"width": width, "height": height, "anchor": "right"})
                check(answer == {"ok": True, "value": None}, f"resize_pet_window gave {answer}")
                time.sleep(1)
        finally:
            os.kill(desk.window_manager.pid, signal.SIGCONT)
        time.sleep(1)
        check(pet_square(desk, pet) == before, f"the pet window moved from {before}")


MEDIA_COMPLAINT = re.compile(r"not found\. Please install|gst-plugins-bad|^ALSA lib|^AL lib", re.M)


def test_a_start_prints_no_complaint_about_media_plugins():
    # The pet's sounds set up the web process's media player at every start: what it needs is
    # installed, and a desktop without a sound device is nothing to report.
    with Desktop() as desk:
        program = desk.start_program(BINARY, [], "program.log")
        try:
            shown_pet(desk)
            time.sleep(12)  # the sound players are set up within the first seconds
        finally:
            program.terminate()
            program.wait(10)
        with open(os.path.join(desk.tmp, "program.log"), errors="replace") as log:
            noise = MEDIA_COMPLAINT.findall(log.read())
        check(not noise, f"the start printed {len(noise)} complaints, as {noise[:2]}")


READ_KEYS = """
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers.quillet.postMessage(JSON.stringify({cmd: arguments[0], args: {}}))
  .then(r => {
    const reply = typeof r === 'string' ? JSON.parse(r) : r;
    done(Object.keys(reply.value));
  }, e => done('rejected: ' + e));
"""


def test_results_keep_their_key_order():
    with running_pet() as (_, driver, _pet):
        driver.in_page("/index.html")
        for command, keys in [("current_desktop_user", ["logged_in", "uid", "nickname", "avatar"]),
                              ("current_window_dock",
                               ["docked", "application", "edge", "targetX", "targetY"])]:
            # An order that depended on chance would differ between calls.
            for _ in range(5):
                got = driver.run_async(READ_KEYS, command)
                check(got == keys, f"{command} answered its keys as {got}")


def test_autostart_starts_the_running_program_at_sign_in():
    with running_pet() as (desk, driver, _pet):
        driver.in_page("/index.html")
        entry = os.path.join(desk.env["XDG_CONFIG_HOME"], "autostart", "quillet.desktop")
        answer = driver.call("set_autostart", {"enabled": True})
        check(answer == {"ok": True, "value": None}, f"switching autostart on gave {answer}")
        check(os.path.exists(entry), "no autostart entry was written")
        with open(entry, encoding="utf-8") as written:
            text = written.read()
        program = os.path.realpath(BINARY)
        check(f'\nExec="{program}"\n' in text and "\nName=Quillet\n" in text,
              f"the entry does not start {program}: {text!r}")
        answer = driver.call("set_autostart", {"enabled": False})
        check(answer == {"ok": True, "value": None}, f"switching autostart off gave {answer}")
        check(not os.path.exists(entry), "the autostart entry is still there")


TESTS = {n: f for n, f in globals().items()
         if n.startswith("test_") and callable(f) and f.__module__ == __name__}


def main(names):
    return run_tests(names, TESTS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
