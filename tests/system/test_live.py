"""System tests of the camera window: the real program against the stand-in, which serves the
media service under the built-in media host.

The built-in media address is fixed (https://<media host>, port 443). Each test runs in a mount
namespace of its own where that host names the loopback address and the stand-in's test CA is
part of the system's certificate store, so the program, its HTTP client and the webview verify
TLS as always. Needs root (or the namespaces' capabilities).

Usage: test_live.py [test names...]   (QUILLET_BINARY names the program)
"""
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, TestFailure, check, wait_until  # noqa: E402
from desktop import running, sign_in_by_qr, windows_of  # noqa: E402
from media_host import BUILD, media_host, media_host_here, run_in_mount_namespace  # noqa: E402


class MediaStandin:
    """The stand-in on 127.0.0.1:443, reached under the media host inside this namespace."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="quillet-media-")
        self.log = open(os.path.join(self.tmp, "requests.log"), "wb")
        self.proc = subprocess.Popen(
            [os.path.join(BUILD, "quillet-standin"), "--host", "127.0.0.1", "--port", "443",
             "--tls-dir", self.tmp],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True)
        self._mapped = contextlib.ExitStack()
        try:
            lines = {}
            while "connect-to" not in lines:
                line = self.proc.stdout.readline()
                if not line:
                    raise TestFailure("the stand-in did not start (is port 443 free?)")
                key, _, value = line.strip().partition(" ")
                lines[key] = value
            self.base, self.ca = lines["listening"], lines["ca-file"]
            self._mapped.enter_context(media_host_here(self.tmp, self.ca))
        except BaseException:
            self.close()
            raise

    def env(self):
        return {"DESKTOP_PET_AI_SERVER_URL": self.base, "QUILLET_CA_FILE": self.ca}

    def approve(self):
        """Approves the latest QR sign-in session, as the phone would. Sessions are approved
        one by one: the sign-in panel that the pet window opens after a logout stays pending."""
        self.proc.stdin.write("approve\n")
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline().strip()
        check(reply == "approved", f"the stand-in answered {reply!r} to approve")

    def close(self):
        self._mapped.close()
        self.proc.terminate()
        self.proc.wait(10)
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


PAGE_STATE = """
const $ = (id) => document.getElementById(id);
const video = $('player'), image = $('snapshot'), panel = $('empty');
return {
  status: $('status').textContent,
  mode: !panel.hidden ? 'message' : !video.hidden ? 'stream' : !image.hidden ? 'snapshot' : 'none',
  panel: [panel.querySelector('strong').textContent, panel.querySelector('span').textContent],
  buttons: [...$('cameras').querySelectorAll('button')].map(b =>
      [b.className, b.querySelector('span').textContent, b.querySelector('small').textContent]),
  video: {src: video.getAttribute('src'), time: video.currentTime, paused: video.paused,
          width: video.videoWidth},
  image: {src: image.getAttribute('src'), width: image.naturalWidth, complete: image.complete},
};
"""


def screenshot(desk, window, name):
    """Kept in QUILLET_SCREENSHOTS when that names a folder, else with the desktop's files."""
    folder = os.environ.get("QUILLET_SCREENSHOTS") or desk.tmp
    desk.screenshot(os.path.join(folder, name))


def page_state(driver):
    driver.in_page("/live.html")
    return driver.run(PAGE_STATE)


def wait_for_page(driver, predicate, what, timeout=25):
    last = {}

    def holds():
        state = last["state"] = page_state(driver)
        return state if predicate(state) else None
    try:
        return wait_until(holds, timeout, 0.2, what=what)
    except TestFailure:
        raise TestFailure(f"timed out waiting for {what}; the page shows {last.get('state')}")


def sign_in(driver, media):
    sign_in_by_qr(driver, media.approve)


def test_live_window_lists_plays_falls_back_and_loses_the_sign_in():
    with MediaStandin() as media, Desktop() as desk:
        desk.env.update(media.env())
        with running(desk) as driver:
            wins = windows_of(desk)
            driver.in_page("/index.html")
            refused = driver.call("open_live_window")
            check(refused == {"ok": False, "value": "请先扫码登录"}, f"signed out: {refused}")
            check(desk.map_state(wins["live"]) == "IsUnMapped", "the live window was shown")
            sign_in(driver, media)
            driver.in_page("/index.html")
            opened = driver.call("open_live_window")
            check(opened == {"ok": True, "value": None}, f"open_live_window gave {opened}")
            wait_until(lambda: desk.map_state(wins["live"]) == "IsViewable",
                       what="the live window shown")
            check(sorted(desk.program_windows()) == ["live", "main", "pet-chat"],
                  "open_live_window built a second window")

            # The page listed before the sign-in; its refresh button lists again.
            driver.in_page("/live.html")
            driver.run("document.getElementById('refresh').click()")
            state = wait_for_page(driver, lambda s: len(s["buttons"]) == 3, "the camera buttons")
            check(state["buttons"] == [["active", "客厅", "在线"], ["", "阳台", "在线"],
                                       ["", "卧室 <猫窝>", "离线"]], f"buttons: {state['buttons']}")
            base = f"https://{media_host()}/media/cameras/"
            state = wait_for_page(
                driver, lambda s: s["mode"] == "stream" and s["video"]["time"] > 0.3 and
                s["video"]["width"] == 320, "the stream to play")
            check(state["status"] == "客厅 · 实时画面", f"status: {state['status']}")
            check(state["video"]["src"] == base + "c0ffee00-0001/live.webm", f"{state['video']}")
            screenshot(desk, wins["live"], "live-stream.png")

            # The balcony camera's stream fails: its snapshot shows and is refreshed.
            driver.run("document.querySelectorAll('#cameras button')[1].click()")
            state = wait_for_page(driver, lambda s: s["mode"] == "snapshot" and
                                  s["image"]["width"] > 0, "the snapshot fallback")
            check(state["status"] == "阳台 · 实时画面", f"status: {state['status']}")
            first = state["image"]["src"]
            check(first.startswith(base + "c0ffee00-0002/snapshot.svg?t="), f"snapshot: {first}")
            wait_for_page(driver, lambda s: s["image"]["src"] != first and s["image"]["width"],
                          "a refreshed snapshot", timeout=5)
            screenshot(desk, wins["live"], "live-snapshot.png")

            # The sign-in is lost: the next list poll shows it.
            driver.in_page("/index.html")
            check(driver.call("logout_desktop").get("ok"), "logout_desktop failed")
            state = wait_for_page(driver, lambda s: s["status"] == "登录已失效",
                                  "the lost sign-in", timeout=20)
            check(state["panel"] == ["请重新扫码登录", "请先扫码登录"], f"panel: {state['panel']}")
            check(state["mode"] == "message" and not state["video"]["src"], f"{state}")
            screenshot(desk, wins["live"], "live-signed-out.png")


CAMERA_REQUEST = re.compile(rb"^GET /(api/app/cameras|media/cameras/)", re.M)


def camera_requests(media):
    """How many camera lists, playback addresses, snapshots and streams the stand-in served."""
    media.log.flush()
    with open(media.log.name, "rb") as log:
        return len(CAMERA_REQUEST.findall(log.read()))


PLAYING = """
const video = document.getElementById('player'), image = document.getElementById('snapshot');
return {src: video.getAttribute('src'), paused: video.paused, time: video.currentTime,
        hidden: document.visibilityState, snapshot: image.getAttribute('src')};
"""


def hidden_for_a_while(driver, media, seconds, what):
    """The live page asks for nothing and plays nothing while its window stays hidden."""
    before = camera_requests(media)
    driver.in_page("/live.html")
    first = driver.run(PLAYING)
    time.sleep(seconds)
    state = driver.run(PLAYING)
    check(state["hidden"] == "hidden", f"{what}: the page is {state['hidden']}")
    check(not state["src"] and state["time"] == first["time"], f"{what}: the video plays: {state}")
    check(state["snapshot"] == first["snapshot"], f"{what}: the snapshot is refreshed")
    made = camera_requests(media) - before
    check(made == 0, f"{what}: {made} requests to the media service in {seconds} s")


def test_hidden_live_window_asks_for_nothing_and_plays_when_shown():
    with MediaStandin() as media, Desktop() as desk:
        desk.env.update(media.env())
        with running(desk) as driver:
            wins = windows_of(desk)
            sign_in(driver, media)
            # Signed in, the window not opened: a minute without a request.
            hidden_for_a_while(driver, media, 60, "hidden from the start")
            driver.in_page("/index.html")
            check(driver.call("open_live_window").get("ok"), "open_live_window failed")
            wait_until(lambda: desk.map_state(wins["live"]) == "IsViewable",
                       what="the live window shown")
            state = wait_for_page(
                driver, lambda s: s["mode"] == "stream" and s["video"]["time"] > 0.3 and
                len(s["buttons"]) == 3, "the stream to play")
            check(state["status"] == "客厅 · 实时画面", f"status: {state['status']}")
            # Closed with its close key as a person would: hidden, its stream dropped.
            desk.run(["xdotool", "windowactivate", "--sync", str(wins["live"])])
            time.sleep(0.5)
            desk.run(["xdotool", "key", "alt+F4"])
            wait_until(lambda: desk.map_state(wins["live"]) == "IsUnMapped",
                       what="the live window hidden")
            time.sleep(1)
            hidden_for_a_while(driver, media, 16, "hidden after it was shown")
            driver.in_page("/index.html")
            check(driver.call("open_live_window").get("ok"), "open_live_window failed")
            wait_for_page(driver, lambda s: s["mode"] == "stream" and s["video"]["time"] > 0.3,
                          "the stream to play again")


TESTS = {n: f for n, f in globals().items()
         if n.startswith("test_") and callable(f) and f.__module__ == __name__}


def main(names):
    # Each run gets a mount namespace of its own (see the module's text).
    return run_in_mount_namespace(__file__, "QUILLET_LIVE_NAMESPACE", names, TESTS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
