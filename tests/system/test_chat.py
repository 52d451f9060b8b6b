"""System tests of the chat window on the real program against the cloud stand-in: the window
with the pets and the history, streamed answers and stop, a photo upload, avatars and an
evidence video, and the event-video window.

Usage: test_chat.py [test names...]   (QUILLET_BINARY names the program)
"""
import contextlib
import hashlib
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, check, wait_until  # noqa: E402
from test_desktop import running, visible_windows_named, windows_of  # noqa: E402
from test_desktop import main as run_tests  # noqa: E402
from standin import Standin  # noqa: E402
from webdriver import WebDriverError  # noqa: E402



@contextlib.contextmanager
def signed_in_chat():
    """A desktop with the stand-in and the program, signed in by QR, the chat window opened as
    the pet's menu entry does: (desk, driver, service)."""
    with Desktop() as desk:
        service = Standin(args=["--chat-gap-ms", "400"])
        desk.env.update(service.env({}))
        try:
            with running(desk) as driver:
                driver.in_page("/index.html")
                session = driver.call("start_qr_login")
                check(session.get("ok"), f"start_qr_login gave {session}")
                args = {"sessionId": session["value"]["session_id"],
                        "pollToken": session["value"]["poll_token"]}
                wait_until(lambda: driver.call("poll_qr_login", args)["value"]["status"]
                           == "authorized", what="the sign-in")
                opened = driver.call("open_pet_chat_window")
                check(opened == {"ok": True, "value": None}, f"open_pet_chat_window gave {opened}")
                chat = windows_of(desk)["pet-chat"]
                wait_until(lambda: desk.map_state(chat) == "IsViewable", what="the chat window")
                driver.in_page("/chat.html")
                driver.wait_for("return document.querySelectorAll('.message-entry').length > 0 &&"
                                " !document.querySelector('.messages .empty')", timeout=30)
                yield desk, driver, service
        finally:
            service.close()


def texts(driver, selector):
    return driver.run(f"return [...document.querySelectorAll({json.dumps(selector)})]"
                      ".map(e => e.textContent)")


def ask(driver, question):
    """Types the question and presses Enter, as the user does."""
    driver.run("const field = document.querySelector('textarea');"
               "field.value = arguments[0];"
               "field.dispatchEvent(new Event('input', {bubbles: true}));", question)
    driver.wait_for("return document.querySelector('.composer button[type=submit]:not(:disabled)')")
    driver.run("document.querySelector('textarea').dispatchEvent(new KeyboardEvent('keydown',"
               " {key: 'Enter', bubbles: true, cancelable: true}))")
    driver.wait_for("return document.querySelector('button.cancel')")


LAST_ANSWER = "return document.querySelector('.message-entry:last-child .message.is-assistant p')?.textContent"


def test_chat_window_shows_the_pets_and_streams_an_answer():
    with signed_in_chat() as (desk, driver, _):
        names = texts(driver, "select option")
        pets = driver.call("list_pet_conversations")["value"]
        check(names == [p["name"] for p in pets] and len(names) == 3, f"pets shown: {names}")
        chosen = driver.run("return document.querySelector('select').value")
        history = driver.call("load_pet_conversation", {"conversationId": chosen})["value"]
        shown = texts(driver, ".message p")
        check(shown == [m["text"] for m in history if m["text"]], f"history shown: {shown}")

        ask(driver, "你在做什么？")
        driver.wait_for(f"{LAST_ANSWER} === '嗯嗯～我一直在这里陪着你。' &&"
                        " !document.querySelector('button.cancel')", timeout=30)
        desk.screenshot(os.path.join(desk.tmp, "chat.png"))

        # The stop button ends the second answer; its later pieces change nothing.
        ask(driver, "再说一次")
        driver.run("document.querySelector('button.cancel').click()")
        driver.wait_for(f"{LAST_ANSWER} === '已取消这次回答。'")
        time.sleep(2)
        check(driver.run(LAST_ANSWER) == "已取消这次回答。", "the stopped answer changed")


def test_attached_photo_reaches_the_service():
    with signed_in_chat() as (desk, driver, service):
        photo = os.path.join(desk.env["HOME"], "photo.png")
        desk.run(["convert", "-size", "32x24", "xc:#3c8c52", photo])
        before = set(visible_windows_named(desk, "."))
        driver.run("document.querySelector('button.attach').click()")
        dialog = wait_until(lambda: [w for w in visible_windows_named(desk, ".") if w not in before],
                            what="the file dialog")[0]
        for _ in range(4):
            desk.run(["xdotool", "windowactivate", "--sync", dialog])
            time.sleep(0.5)
            desk.run(["xdotool", "key", "--clearmodifiers", "ctrl+l"])
            time.sleep(0.3)
            desk.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
            desk.run(["xdotool", "type", "--delay", "30", photo])
            time.sleep(1)
            desk.run(["xdotool", "key", "Return"])
            try:
                driver.wait_for("return document.querySelector('.attachment-bar')?.textContent"
                                " === '照片：photo.png移除'", timeout=6)
                break
            except WebDriverError:
                if dialog not in visible_windows_named(desk, "."):
                    raise
        uploads = service.get("/__standin/uploads")
        with open(photo, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        check(len(uploads) == 1 and uploads[0]["fileName"] == "photo.png"
              and uploads[0]["contentType"] == "image/png" and uploads[0]["sha256"] == digest,
              f"the stand-in received {uploads}")
        # Sent alone; checked while the answer runs (a focus gain when idle reloads the history).
        ask(driver, "")
        check(driver.run("return document.querySelector('.message-entry:nth-last-child(2)"
                         " .message-media.is-image img') !== null"), "the photo is not shown")
        driver.wait_for("return !document.querySelector('.attachment-bar')")


def test_avatars_and_an_evidence_video():
    with signed_in_chat() as (desk, driver, service):
        # The page asks for the user once, when it mounts: at start-up, before the sign-in.
        driver.run("location.reload()")
        driver.wait_for("return document.querySelector("
                        "'.message.is-user .avatar img')?.src.startsWith('data:image/png;base64,')",
                        timeout=20)
        service.tell("evidence")
        ask(driver, "它今天做了什么？")
        driver.wait_for("return document.querySelector('.event-video-card button')", timeout=30)
        driver.run("document.querySelector('.event-video-card button').click()")
        driver.wait_for("return document.querySelector('.event-video-card video')"
                        "?.src.startsWith('data:video/mp4;base64,')", timeout=30)
        played = driver.run_async(
            "const done = arguments[0]; const v = document.querySelector('.event-video-card video');"
            "v.muted = true; v.play().then(() => setTimeout(() => done(v.currentTime), 1500),"
            " e => done('play failed: ' + e));", timeout=30)
        check(isinstance(played, (int, float)) and played > 0, f"the evidence video: {played}")


def test_event_video_window_gets_no_commands():
    with signed_in_chat() as (desk, driver, _):
        driver.in_page("/index.html")
        page = "https://media.quillet.example/media/event-video/evt-1"
        opened = driver.call("open_event_video_window", {"url": page})
        check(opened == {"ok": True, "value": None}, f"open_event_video_window gave {opened}")
        refused = driver.call("open_event_video_window", {"url": "https://evil.example/x"})
        check(refused == {"ok": False, "value": "视频来源不受信任"}, f"untrusted gave {refused}")

        def video_window():
            for handle in driver.window_handles():
                driver.switch(handle)
                if "/media/event-video/" in driver.url():
                    return handle
            return None
        handle = wait_until(video_window, 30, what="the event-video window")
        # Whatever the window shows (the media host may not resolve here), its page has no
        # way to the commands and receives no events.
        answer = driver.run_async(
            "const done = arguments[0];"
            "const h = window.webkit?.messageHandlers?.quillet;"
            "if (!h) return done('no bridge');"
            "h.postMessage(JSON.stringify({cmd: 'current_desktop_user', args: {}}))"
            ".then(r => done(r), e => done('refused: ' + e));")
        if isinstance(answer, str) and answer.startswith("{"):
            answer = json.loads(answer)
        check(answer == "no bridge" or str(answer).startswith("refused")
              or (isinstance(answer, dict) and answer.get("ok") is False),
              f"the remote page reached a command: {answer}")
        check(driver.run("return typeof window.__quilletReceive") == "undefined",
              "the remote page has the event entry")
        wait_until(lambda: visible_windows_named(desk, "Quillet · 事件视频")
                   or visible_windows_named(desk, "event video"), what="the window shown")

        driver.in_page("/index.html")
        again = driver.call("open_event_video_window", {"url": page.replace("evt-1", "evt-2")})
        check(again.get("ok") is True, f"second open gave {again}")
        wait_until(lambda: (driver.switch(handle), driver.url())[1].endswith("/evt-2"),
                   what="the same window on the new address")
        handles = [h for h in driver.window_handles()
                   if (driver.switch(h), "/media/event-video/" in driver.url())[1]]
        check(handles == [handle], f"event-video windows: {handles}")


TESTS = {n: f for n, f in globals().items()
         if n.startswith("test_") and callable(f) and f.__module__ == __name__}


if __name__ == "__main__":
    sys.exit(run_tests(sys.argv[1:], TESTS))
