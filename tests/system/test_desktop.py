"""System tests: the real program under Xvfb and openbox, driven through WebKitWebDriver.

Usage: test_desktop.py [test names...]   (QUILLET_BINARY names the program)
"""
import http.client
import os
import random
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, check, skip, wait_until  # noqa: E402
from webdriver import WebDriverError  # noqa: E402
from desktop import (HERE, LABELS, PAGES, RECORD_EVENTS, answer_dialog, dismiss_sign_in,  # noqa: E402
                     grab_pixels, open_dialog, pet_square, program_processes, record_events,
                     running, running_pet, seen_event, shown_pet, sign_in_by_qr, start_again,
                     type_path_in_file_dialog, visible_windows_named, windows_of)
from desktop import main as run_tests  # noqa: E402
from standin import Standin  # noqa: E402


def test_startup_shows_pet_and_hides_the_others():
    with Standin() as service, running_pet(env=service.env({})) as (desk, driver, _):
        wins = windows_of(desk)
        for label in ("live", "pet-chat"):
            check(desk.map_state(wins[label]) == "IsUnMapped", f"{label} should be hidden")
        pet = desk.xprop(wins["main"])
        for state in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"):
            check(state in pet, f"pet window lacks {state}:\n{pet}")
        check("_NET_WM_DESKTOP(CARDINAL) = 4294967295" in pet or "_NET_WM_STATE_STICKY" in pet,
              "pet window is not on all workspaces")
        check("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0" in pet, "pet window is decorated")
        check("program specified minimum size: 280 by 280" in pet and
              "program specified maximum size: 280 by 280" in pet, "pet window is user-resizable")
        check("32" in desk.run(["xwininfo", "-id", str(wins["main"])]).stdout.split("Depth:")[1][:4],
              "pet window has no RGBA visual")
        # Size hints reach the window manager when a window is shown: open the chat window,
        # which asks for a sign-in first.
        sign_in_by_qr(driver)
        opened = driver.call("open_pet_chat_window")
        check(opened == {"ok": True, "value": None}, f"open_pet_chat_window gave {opened}")
        wait_until(lambda: desk.map_state(wins["pet-chat"]) == "IsViewable",
                   what="the chat window shown")
        chat = wait_until(lambda: (p := desk.xprop(wins["pet-chat"])) and
                          "minimum size" in p and p, what="the chat size hints")
        check("program specified minimum size: 360 by 480" in chat, f"chat hints:\n{chat}")
        extents = desk.xprop(wins["pet-chat"], "_NET_FRAME_EXTENTS")
        check("= 0, 0, 0, 0" not in extents and "=" in extents, f"chat frame: {extents}")
        titles = {}
        for page in PAGES:
            driver.in_page(page)
            titles[page] = driver.run("return document.title")
        check(titles["/index.html"] == "Quillet", f"titles: {titles}")


def test_second_start_exits_and_raises_the_pet():
    with running_pet() as (desk, driver, pet):
        # Close the pet through the window manager: the program only hides it.
        desk.run(["xdotool", "windowactivate", "--sync", str(pet)])
        desk.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        wait_until(lambda: desk.map_state(pet) == "IsUnMapped", what="the pet window hidden")
        began = time.time()
        second = start_again(desk)
        check(second.returncode == 0, f"second start ended with {second.returncode}: {second.stderr}")
        check(time.time() - began < 10, "second start took too long")
        wait_until(lambda: desk.map_state(pet) == "IsViewable", what="the pet window shown again")
        active = desk.run(["xdotool", "getactivewindow"]).stdout.strip()
        check(active == str(pet), f"pet window not focused (active {active}, pet {pet})")
        check(sorted(desk.program_windows()) == sorted(LABELS), "the second start made windows")


def test_calls_and_events_through_the_pages():
    with Desktop() as desk, running(desk) as driver:
        for page in PAGES:
            driver.in_page(page)
            answer = driver.call("app.version")
            check(answer == {"ok": True, "value": "0.1.26"}, f"{page}: app.version gave {answer}")
            driver.run(RECORD_EVENTS)
        driver.in_page("/chat.html")
        answer = driver.call("desktop_action", {"action": "idle"})
        check(answer.get("ok") is True, f"desktop_action gave {answer}")
        for page in PAGES:
            driver.in_page(page)
            seen = seen_event(driver, "pet-mode")
            check(seen == {"event": "pet-mode", "payload": "idle"}, f"{page} got {seen}")
        # Malformed call messages are refused and the program goes on.
        driver.in_page("/index.html")
        post = ("const done = arguments[arguments.length - 1];"
                "window.webkit.messageHandlers.quillet.postMessage(arguments[0])"
                ".then(r => done(JSON.parse(r)), e => done('rejected: ' + e));")
        for bad in ["not json", "{\"args\": {}}", "[1, 2]", "{\"cmd\": 5}"]:
            answer = driver.run_async(post, bad)
            check(isinstance(answer, dict) and answer.get("ok") is False, f"{bad!r} gave {answer}")
        huge = driver.run_async(
            "const done = arguments[0];"
            "window.webkit.messageHandlers.quillet.postMessage(JSON.stringify("
            "{cmd: 'app.version', args: {pad: 'x'.repeat(17 * 1024 * 1024)}}))"
            ".then(r => done(JSON.parse(r)), e => done('rejected: ' + e));", timeout=60)
        check(isinstance(huge, dict) and huge.get("ok") is False, f"huge call gave {huge}")
        check(driver.call("app.version").get("ok") is True, "the program stopped answering")


def test_builtin_outside_the_permissions_is_refused():
    with Desktop() as desk, running(desk) as driver:
        driver.in_page("/index.html")
        answer = driver.call("window.set_title", {"title": "changed"})
        check(answer == {"ok": False, "value": "Command window.set_title not allowed by ACL"},
              f"set_title gave {answer}")
        wins = windows_of(desk)
        check('"Quillet"' in desk.xprop(wins["main"], "WM_NAME"), "the title changed")
        answer = driver.call("window.outer_position")
        check(answer.get("ok") is True and set(answer["value"]) == {"x", "y"},
              f"outer_position gave {answer}")


def test_local_storage_is_shared_and_kept():
    value = f"v-{random.randrange(1 << 30)}"
    with Desktop() as desk:
        with running(desk, wait_for_end=True) as driver:
            driver.in_page("/chat.html")
            driver.run("localStorage.setItem('quillet-system-test', arguments[0]); return true", value)
            for page in ("/live.html", "/index.html"):
                driver.in_page(page)
                got = driver.wait_for("return localStorage.getItem('quillet-system-test')")
                check(got == value, f"{page} read {got!r}")
            time.sleep(1)
        with running(desk) as driver:
            driver.in_page("/index.html")
            got = driver.run("return localStorage.getItem('quillet-system-test')")
            check(got == value, f"after a restart the pet page read {got!r}")


def test_security_policy_is_enforced():
    with Desktop() as desk, running(desk) as driver:
        for page in PAGES:
            driver.in_page(page)
            ran = driver.run(
                "const s = document.createElement('script');"
                "s.textContent = 'window.__inlineRan = true';"
                "document.head.appendChild(s);"
                "return window.__inlineRan === true")
            check(ran is False, f"an inline script without a nonce ran in {page}")
        driver.in_page("/index.html")
        policy = driver.run_async(
            "const done = arguments[0];"
            "fetch('/live.html').then(async r => done([r.headers.get('content-security-policy'),"
            " await r.text()]), e => done(['failed: ' + e, '']));")
        header, body = policy
        check(header and "script-src 'self'" in header, f"live.html policy: {header}")
        if "nonce=" in body:
            nonce = body.split('nonce="')[1].split('"')[0]
            check(f"'nonce-{nonce}'" in header, "the style nonce is not in the policy")


def test_key_presses_are_counted():
    with Desktop() as desk, running(desk) as driver:
        record_events(driver)
        # About eight keys a second for eight seconds: intense typing.
        desk.run(["xdotool", "type", "--delay", "120", "q" * 66], timeout=30)
        driver.in_page("/index.html")
        seen = seen_event(driver, "typing-intense", timeout=10)
        check(seen == {"event": "typing-intense", "payload": None}, f"got {seen}")


def test_native_move_drag_reports_its_end():
    with running_pet() as (desk, driver, pet):
        x, y, width, height = desk.geometry(pet)
        record_events(driver, ["/index.html"])
        desk.run(["xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height // 2)])
        desk.run(["xdotool", "mousedown", "1"])
        answer = driver.call("window.start_dragging")
        check(answer == {"ok": True, "value": None}, f"start_dragging gave {answer}")
        for step in range(1, 11):
            desk.run(["xdotool", "mousemove", "--sync", str(x + width // 2 - 10 * step),
                      str(y + height // 2 - 5 * step)])
            time.sleep(0.03)
        desk.run(["xdotool", "mouseup", "1"])
        ended = seen_event(driver, "fw:drag-ended")
        check(ended == {"event": "fw:drag-ended", "payload": None}, f"got {ended}")
        moved = wait_until(lambda: (g := desk.geometry(pet)) and g[:2] != (x, y) and g,
                           what="the pet window moved")
        check(abs(moved[0] - (x - 100)) <= 2 and abs(moved[1] - (y - 50)) <= 2,
              f"pet moved from {(x, y)} to {moved[:2]}, expected {(x - 100, y - 50)}")
        position = driver.call("window.outer_position")["value"]
        check((position["x"], position["y"]) == moved[:2], f"outer_position {position} vs {moved}")


def test_pet_window_is_transparent_with_a_compositor():
    with running_pet(compositor=True) as (desk, _, pet):
        x, y, width, height = desk.geometry(pet)
        time.sleep(2)
        shot = desk.screenshot(os.path.join(desk.tmp, "desktop.png"))
        pixel = lambda px, py: desk.run(
            ["convert", shot, "-format", f"%[pixel:p{{{px},{py}}}]", "info:"]).stdout.strip()
        desktop = pixel(5, 5)
        corner = pixel(x + 1, y + 1)
        check(corner == desktop,
              f"the pet window's corner shows {corner}, not the desktop behind it ({desktop})")
        drawn = desk.run(["convert", shot, "-crop", f"{width}x{height}+{x}+{y}", "-format",
                          "%k", "info:"]).stdout.strip()
        check(int(drawn) > 50, f"the pet window shows {drawn} colours: no pet drawn")


def test_pet_frames_leave_no_trails():
    with Desktop(compositor=True) as desk:
        # The desktop behind the pet window, before the program draws anything.
        background = grab_pixels(desk, 0, 0, 1280, 800)
        with running(desk) as driver:
            pet = shown_pet(desk)
            dismiss_sign_in(driver)
            place = pet_square(desk, pet)
            x, y, width, height = place
            behind = b"".join(background[((y + row) * 1280 + x) * 3:((y + row) * 1280 + x + width) * 3]
                              for row in range(height))
            time.sleep(1)
            masks = []
            for _ in range(11):
                shot = grab_pixels(desk, x, y, width, height)
                masks.append([shot[i:i + 3] != behind[i:i + 3] for i in range(0, len(shot), 3)])
                time.sleep(0.3)
            check(desk.geometry(pet) == place, "the pet window moved while it was captured")
            counts = [sum(mask) for mask in masks]
            check(any(mask != masks[0] for mask in masks), f"the pet's frames do not advance: {counts}")
            # Pet pixels of one capture that show the desktop again in the next: an earlier
            # frame's ears, tail and hearts must be erased when the next frame is drawn.
            erased = [sum(1 for was, now in zip(a, b) if was and not now)
                      for a, b in zip(masks, masks[1:])]
            check(sum(erased) > 500,
                  f"earlier frames stay drawn: pet pixels {counts}, erased between captures {erased}")


def test_web_process_draws_for_software_gl():
    """Without a GPU (llvmpipe) the web process paints on the CPU and llvmpipe draws on the
    thread that asks, set by the program before any web process starts."""
    if os.path.isdir("/dev/dri"):
        return  # a GPU may render: the program leaves both unset there
    with Desktop() as desk:
        for name in ("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "LP_NUM_THREADS"):
            desk.env.pop(name, None)
        with running(desk):
            web = next(pid for pid, comm in desk.processes() if comm == "WebKitWebProces")
            with open(f"/proc/{web}/environ", "rb") as f:
                env = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
            check(env.get(b"WEBKIT_SKIA_ENABLE_CPU_RENDERING") == b"1" and env.get(b"LP_NUM_THREADS") == b"0",
                  f"web process environment: {env.get(b'WEBKIT_SKIA_ENABLE_CPU_RENDERING')}, "
                  f"{env.get(b'LP_NUM_THREADS')}")


def test_pet_window_corner_and_saved_position():
    with Desktop() as desk:
        with running(desk, wait_for_end=True) as driver:
            pet = shown_pet(desk)
            dismiss_sign_in(driver)
            pet_square(desk, pet)
            area = re.search(r"_NET_WORKAREA\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)",
                             desk.xprop_root())
            check(area, "the window manager gives no work area")
            ax, ay, aw, ah = map(int, area.groups())
            x, y, width, height = desk.geometry(pet)
            check((x, y) == (ax + aw - width - 24, ay + ah - height - 24),
                  f"pet at {(x, y)} ({width}x{height}), work area {(ax, ay, aw, ah)}")
            saved = os.path.join(desk.env["XDG_DATA_HOME"], "app.quillet.pet", "window-position.json")
            desk.run(["xdotool", "windowmove", "--sync", str(pet), "300", "200"])
            wait_until(lambda: desk.geometry(pet)[:2] == (300, 200), what="the pet window moved")

            def saved_text():
                try:
                    with open(saved) as f:
                        return f.read()
                except OSError:
                    return ""
            wait_until(lambda: saved_text() == '{"x":300,"y":200}', what="the moved position saved")
        with running(desk) as driver:
            pet = shown_pet(desk, "the restarted pet window")
            dismiss_sign_in(driver)
            pet_square(desk, pet)
            check(desk.geometry(pet)[:2] == (300, 200),
                  f"the restarted pet window is at {desk.geometry(pet)[:2]}, not (300, 200)")


def test_media_server_answers_a_byte_range():
    with Desktop() as desk:
        # An installed frame of the cache: pet, version, "frames", action, file.
        folder = os.path.join(desk.env["XDG_DATA_HOME"], "app.quillet.pet", "pet-animations",
                              "pet-7", "3", "frames", "idle")
        os.makedirs(folder)
        content = b"\x89PNG\r\n\x1a\n" + random.randbytes(4992)
        with open(os.path.join(folder, "0001.png"), "wb") as f:
            f.write(content)
        with running(desk):
            def answer():
                connection = http.client.HTTPConnection("127.0.0.1", 47844, timeout=5)
                try:
                    connection.request("GET", "/pet-7/3/frames/idle/0001.png", headers={"Range": "bytes=1000-1999"})
                    response = connection.getresponse()
                    return response.status, response.reason, dict(response.getheaders()), response.read()
                except OSError:
                    return None
                finally:
                    connection.close()
            status, reason, headers, body = wait_until(answer, what="the media server")
            check((status, reason) == (206, "Partial Content"), f"answered {status} {reason}")
            check(headers.get("Content-Range") == "bytes 1000-1999/5000" and
                  headers.get("Content-Type") == "image/png", f"headers {headers}")
            check(body == content[1000:2000], f"answered {len(body)} bytes, not bytes 1000-1999")


def test_restart_replaces_the_process():
    with running_pet() as (desk, driver, old_pet):
        program = [p for p in program_processes(desk) if not p[1].startswith("WebKit")]
        # Mark the old pet window: the restarted program makes a new one.
        desk.run(["xprop", "-id", str(old_pet), "-f", "_QUILLET_TEST", "8s", "-set",
                  "_QUILLET_TEST", "old"])
        check('"old"' in desk.xprop(old_pet, "_QUILLET_TEST"), "cannot mark the pet window")
        driver.in_page("/index.html")
        try:
            driver.run("window.webkit.messageHandlers.quillet.postMessage("
                       "JSON.stringify({cmd: 'process.restart', args: {}})); return true")
        except WebDriverError:
            pass  # the automation connection ends with the old process image

        def fresh_pet():
            pet = desk.program_windows().get("main")
            return pet and desk.map_state(pet) == "IsViewable" and \
                '"old"' not in desk.xprop(pet, "_QUILLET_TEST") and pet
        wait_until(fresh_pet, 30, what="the restarted program's pet window")
        now = [p for p in program_processes(desk) if not p[1].startswith("WebKit")]
        check(now == program, f"the program process changed: {program} -> {now}")
        second = start_again(desk)
        check(second.returncode == 0, "the restarted program does not hold the single instance")


def test_no_display_or_egl_driver_ends_with_101():
    with Desktop() as desk:
        env = {k: v for k, v in desk.env.items() if k != "DISPLAY"}
        ended = start_again(desk, env=env)
        check(ended.returncode == 101, f"without a display: exit {ended.returncode}")
        check("display" in ended.stderr.lower() and "Traceback" not in ended.stderr,
              f"without a display: {ended.stderr!r}")
        # No EGL vendor for the display (as without Mesa's EGL driver).
        env = dict(desk.env, __EGL_VENDOR_LIBRARY_FILENAMES="/nonexistent/egl_vendor.json")
        ended = start_again(desk, env=env)
        check(ended.returncode == 101, f"without EGL: exit {ended.returncode}: {ended.stderr}")
        check("EGL" in ended.stderr, f"without EGL: {ended.stderr!r}")
        check(not desk.program_windows(), "a window was made without EGL")


LOAD_IMAGE = """
const done = arguments[arguments.length - 1];
const image = new Image();
image.crossOrigin = 'anonymous';
image.onload = () => {
  const canvas = document.createElement('canvas');
  canvas.width = image.width; canvas.height = image.height;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  try { done('loaded ' + Array.from(context.getImageData(0, 0, 1, 1).data).join(',')); }
  catch (e) { done('loaded, unreadable: ' + e); }
};
image.onerror = () => done('failed');
image.src = 'asset://localhost/' + encodeURIComponent(arguments[0]);
"""


def test_local_files_within_the_asset_scope():
    with Desktop() as desk:
        identifier = "app.quillet.pet"
        local = os.path.join(desk.env["XDG_CACHE_HOME"], identifier)
        roaming = os.path.join(desk.env["XDG_DATA_HOME"], identifier)
        frames = os.path.join(roaming, "pet-animations", "pet-1")
        for folder in (local, frames):
            os.makedirs(folder, exist_ok=True)
        inside_local = os.path.join(local, "frame.png")
        inside_frames = os.path.join(frames, "000.png")
        outside = os.path.join(roaming, "secret.png")
        for path in (inside_local, inside_frames, outside):
            desk.run(["convert", "-size", "4x4", "xc:#ff0000", path])
        escape = os.path.join(frames, "..", "..", "secret.png")
        with running(desk) as driver:
            driver.in_page("/chat.html")
            for path in (inside_local, inside_frames):
                got = driver.run_async(LOAD_IMAGE, path)
                check(got == "loaded 255,0,0,255", f"{path}: {got}")
            for path in (outside, escape):
                got = driver.run_async(LOAD_IMAGE, path)
                check(got == "failed", f"{path} outside the scope: {got}")


def test_tray_menu_through_a_status_notifier_host():
    probe = subprocess.run(["/usr/bin/python3", "-c", "import dbus, gi"], capture_output=True)
    if probe.returncode != 0:
        skip("the system Python lacks python3-dbus or python3-gi (scripts/setup installs them):"
             " no tray host to read the tray from")
    with Desktop() as desk:
        log = os.path.join(desk.tmp, "tray-items.txt")
        watcher = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "status_notifier_watcher.py"), log],
            env=desk.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        desk.procs.append(watcher)
        check(watcher.stdout.readline().strip() == "ready", "the stand-in watcher did not start")
        with running(desk):
            pet = shown_pet(desk)
            item = wait_until(lambda: open(log).read().split(), what="a registered tray item")
            name, path = item[0], item[1]
            gdbus = lambda *a: (r := desk.run(["gdbus", "call", "--session", "--dest", name, *a])) and (r.stdout + r.stderr)
            props = gdbus("--object-path", path, "--method", "org.freedesktop.DBus.Properties.GetAll",
                          "org.kde.StatusNotifierItem")
            check("'Title': <'Quillet'>" in props, f"tray item properties: {props}")
            icon = re.search(r"'IconThemePath': <'([^']+)'>", props).group(1)
            icon_name = re.search(r"'IconName': <'([^']+)'>", props).group(1)
            check(os.path.exists(os.path.join(icon, icon_name + ".png")), f"no tray icon image: {props}")
            menu = re.search(r"'Menu': <objectpath '([^']+)'>", props).group(1)
            layout = gdbus("--object-path", menu, "--method", "com.canonical.dbusmenu.GetLayout",
                           "--", "0", "-1", "@as []")
            items = dict((label, int(i)) for i, label in
                         re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout))
            check(list(items) == ["显示/隐藏桌宠", "测试全部事件（临时）", "移到右下角", "退出"],
                  f"tray menu: {layout}")
            gdbus("--object-path", menu, "--method", "com.canonical.dbusmenu.Event",
                  str(items["显示/隐藏桌宠"]), "clicked", "<0>", "0")
            wait_until(lambda: desk.map_state(pet) == "IsUnMapped", what="the pet hidden from the tray")
            gdbus("--object-path", menu, "--method", "com.canonical.dbusmenu.Event",
                  str(items["退出"]), "clicked", "<0>", "0")
            wait_until(lambda: not program_processes(desk), 15, what="the program to quit")


def test_open_file_dialog():
    with Desktop() as desk:
        chosen = os.path.join(desk.env["HOME"], "photo.png")
        desk.run(["convert", "-size", "4x4", "xc:#00ff00", chosen])
        with running(desk) as driver:
            driver.in_page("/chat.html")
            before = set(visible_windows_named(desk, "."))
            dialog = open_dialog(desk, driver, {"title": "Pick a photo", "filters": [
                {"name": "Images", "extensions": ["png"]}]}, "the dialog")
            check(dialog not in before, "no new dialog window")

            answer = answer_dialog(desk, driver, dialog, "Pick a photo",
                                   lambda: type_path_in_file_dialog(desk, chosen))
            check(answer == {"ok": True, "value": chosen}, f"dialog answered {answer}")
            # Cancelled: the call answers null.
            dialog = open_dialog(desk, driver, {"title": "Pick again"}, "the second dialog")
            answer = answer_dialog(desk, driver, dialog, "Pick again",
                                   lambda: desk.run(["xdotool", "key", "Escape"]))
            check(answer == {"ok": True, "value": None}, f"cancelled dialog answered {answer}")


TESTS = {name: fn for name, fn in globals().items() if name.startswith("test_")}


if __name__ == "__main__":
    sys.exit(run_tests(sys.argv[1:], TESTS))
