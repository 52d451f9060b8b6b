"""System tests of the chat window on the real program against the cloud stand-in: the window
with the pets and the history, streamed answers and stop, a photo upload, avatars and an
evidence video, and the event-video window.

The sent photo is shown by the webview itself from the address the upload answered, on the
media host. Each test runs in a mount namespace of its own (needs root), where the tests that
show it map that host to the loopback address, put the stand-in's test CA in the system's store
and run the stand-in on 127.0.0.1:443, the port the address implies.

Usage: test_chat.py [test names...]   (QUILLET_BINARY names the program; QUILLET_SCREENSHOTS
names a folder to keep the screenshots in)
"""
import contextlib
import hashlib
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, check, wait_until  # noqa: E402
from desktop import running, sign_in_by_qr, visible_windows_named, web_processes, windows_of  # noqa: E402
from chat import LAST_ANSWER, ask, history_loads, pick_file, texts, wait_idle  # noqa: E402
from media_host import media_host, media_host_here, run_in_mount_namespace  # noqa: E402
from standin import Standin  # noqa: E402


def screenshot(desk, window, name):
    """The window with its frame, kept in QUILLET_SCREENSHOTS when that names a folder, else
    with the desktop's files."""
    path = os.path.join(os.environ.get("QUILLET_SCREENSHOTS") or desk.tmp, name)
    desk.run(["import", "-frame", "-window", str(window), path], timeout=30)
    return path


@contextlib.contextmanager
def signed_in_chat(media=False, args=("--chat-gap-ms", "400")):
    """A desktop with the stand-in and the program, signed in by QR, the chat window opened as
    the pet's menu entry does: (desk, driver, service). With media the stand-in also serves the
    media host (see the module's text); args are further options of the stand-in."""
    with Desktop() as desk, contextlib.ExitStack() as stack:
        port = ["--host", "127.0.0.1", "--port", "443"] if media else []
        service = stack.enter_context(Standin(args=[*args, *port]))
        if media:
            stack.enter_context(media_host_here(service.tmp, service.ca_file))
        desk.env.update(service.env({}))
        driver = stack.enter_context(running(desk))
        sign_in_by_qr(driver)
        opened = driver.call("open_pet_chat_window")
        check(opened == {"ok": True, "value": None}, f"open_pet_chat_window gave {opened}")
        chat = windows_of(desk)["pet-chat"]
        wait_until(lambda: desk.map_state(chat) == "IsViewable", what="the chat window")
        driver.in_page("/chat.html")
        driver.wait_for("return document.querySelectorAll('.message-entry').length > 0", timeout=30)
        wait_idle(driver)
        yield desk, driver, service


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


SENT_PHOTO = ("const img = document.querySelector('.message.is-user .message-media.is-image img');"
              "return img && img.complete && img.naturalWidth > 0 ? img.src + ' ' + img.naturalWidth"
              " : null")


def test_sent_photo_shows_in_the_users_bubble():
    with signed_in_chat(media=True) as (desk, driver, service):
        photo = os.path.join(desk.env["HOME"], "photo.png")
        desk.run(["convert", "-size", "320x240", "gradient:#bfe3f5-#4f9a5c", "-fill", "#f2c14e",
                  "-draw", "circle 250,60 278,60", "-fill", "#2f5d3a",
                  "-draw", "polygon 0,240 90,150 170,210 240,140 320,240", photo])
        loads = history_loads(service)
        pick_file(desk, driver, photo)
        driver.wait_for("return document.querySelector('.attachment-bar')?.textContent"
                        " === '照片：photo.png移除'", timeout=10)
        # The focus back from the dialog reloads the history, which would stop an answer.
        wait_until(lambda: history_loads(service) > loads, what="the reload on the focus gain")
        wait_idle(driver)
        uploads = service.get("/__standin/uploads")
        with open(photo, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        check(len(uploads) == 1 and uploads[0]["fileName"] == "photo.png"
              and uploads[0]["contentType"] == "image/png" and uploads[0]["sha256"] == digest,
              f"the stand-in received {uploads}")
        service.tell("answer 好漂亮！|是在公园里拍的吧？|下次也带我去。")
        ask(driver, "看看这张照片")
        shown = driver.wait_for(SENT_PHOTO, timeout=20)
        check(shown == f"https://{media_host()}/uploads/1-photo.png 320", f"the photo: {shown}")
        driver.wait_for("return !document.querySelector('button.cancel')", timeout=30)
        answer = driver.run(LAST_ANSWER)
        check(answer == "好漂亮！是在公园里拍的吧？下次也带我去。", f"the answer reads {answer!r}")
        driver.wait_for("return !document.querySelector('.attachment-bar')")
        screenshot(desk, windows_of(desk)["pet-chat"], "chat-window.png")


def test_conversation_stays_after_the_focus_leaves_and_comes_back():
    with signed_in_chat(args=()) as (desk, driver, service):
        ask(driver, "你在做什么？")
        driver.wait_for(f"{LAST_ANSWER} === '嗯嗯～我一直在这里陪着你。' &&"
                        " !document.querySelector('button.cancel')", timeout=30)
        windows = windows_of(desk)
        loads = history_loads(service)
        desk.run(["xdotool", "windowactivate", "--sync", str(windows["main"])])
        driver.wait_for("return !document.hasFocus()")
        desk.run(["xdotool", "windowactivate", "--sync", str(windows["pet-chat"])])
        wait_until(lambda: history_loads(service) > loads, what="the reload on the focus gain")
        wait_idle(driver)
        shown = texts(driver, ".message p")
        # The greeting keeps its place before the turn.
        check(shown[-3:] == ["汪！今天也要一起散步吗？", "你在做什么？", "嗯嗯～我一直在这里陪着你。"],
              f"after the focus came back: {shown}")


def test_refused_attachment_stays_shown_after_the_dialog():
    with signed_in_chat(args=()) as (desk, driver, service):
        notes = os.path.join(desk.env["HOME"], "notes.txt")
        with open(notes, "w") as f:
            f.write("不是照片\n")
        loads = history_loads(service)
        pick_file(desk, driver, notes)
        # The focus comes back from the dialog and reloads the pets and the history.
        wait_until(lambda: history_loads(service) > loads, what="the reload on the focus gain")
        wait_idle(driver)
        time.sleep(1)
        shown = driver.run("return document.querySelector('.messages .empty.error')?.textContent")
        check(shown == "不支持的照片或视频格式", f"the status box shows {shown!r}")
        check(service.get("/__standin/uploads") == [], "the refused file was sent")


def choose_pet(driver, conversation):
    driver.run("const s = document.querySelector('select'); s.value = arguments[0];"
               "s.dispatchEvent(new Event('change', {bubbles: true}))", conversation)


def test_quick_pet_switches_end_with_the_chosen_pets_history():
    with signed_in_chat(args=()) as (desk, driver, service):
        current = driver.run("return document.querySelector('select').value")
        first, second = [p["id"] for p in driver.call("list_pet_conversations")["value"]
                         if p["id"] != current][:2]
        late = {"conversation_id": first, "greeting": "",
                "messages": [{"id": "late", "role": "assistant", "content": "迟到的记录",
                              "created_at": 1}]}
        service.script("GET /session", {"json": late, "head_delay_ms": 2500})
        loads = history_loads(service)
        choose_pet(driver, first)
        # The held-back reply goes to the first pet's request: the second is made after it.
        wait_until(lambda: history_loads(service) > loads, what="the first history load")
        choose_pet(driver, second)
        wait_until(lambda: history_loads(service) > loads + 1, what="the second history load")
        time.sleep(3.5)  # the first pet's answer has arrived meanwhile
        wait_idle(driver)
        expected = [m["text"] for m in
                    driver.call("load_pet_conversation", {"conversationId": second})["value"]
                    if m["text"]]
        shown = texts(driver, ".message p")
        check(driver.run("return document.querySelector('select').value") == second
              and shown == expected, f"pet {second} shows {shown}, its history is {expected}")


def test_stopped_and_broken_off_answers_read_in_full():
    with signed_in_chat(args=("--chat-gap-ms", "150", "--long-answer")) as (desk, driver, service):
        # Stopped once the answer runs past the list's height: the stop line is scrolled to.
        ask(driver, "今天都做了什么？")
        driver.wait_for("const m = document.querySelector('.messages');"
                        " return m.scrollHeight > m.clientHeight", timeout=40)
        driver.run("document.querySelector('button.cancel').click()")
        driver.wait_for(f"return ({LAST_ANSWER[7:]}).endsWith('\\n\\n已停止继续生成。')")
        time.sleep(0.5)
        hidden = driver.run(
            "const m = document.querySelector('.messages');"
            "const last = m.querySelector('.message-entry:last-child .bubble');"
            "return last.getBoundingClientRect().bottom - m.getBoundingClientRect().bottom")
        check(hidden <= 0, f"the stopped answer ends {hidden} px below the list")

        # A connection that drops after a piece: the failure text once.
        piece = 'data: {"choices":[{"delta":{"content":"我先说一点"}}]}\n\n'
        service.script("POST /chat", {"content_type": "text/event-stream",
                                      "chunks": [{"data": piece, "delay_ms": 1500}],
                                      "cut_after_chunks": True})
        ask(driver, "然后呢？")
        driver.wait_for("return !document.querySelector('button.cancel')", timeout=30)
        bubble = driver.run("return document.querySelector('.message-entry:last-child .bubble')"
                            ".textContent")
        check(bubble == "我先说一点\n\n连接中断，请稍后重试。", f"the broken-off answer reads {bubble!r}")


def test_hostile_replies_fail_at_once_and_the_pet_stays_up():
    """A careless service: bodies past their bound, values nested past the reader's depth, a
    profile of 200,000 keys, a chat line that never ends. Each fails (or reads) at once with
    its text, and the program keeps running."""
    with signed_in_chat(args=("--chat-gap-ms", "150")) as (desk, driver, service):
        deep = "[" * 100000 + "]" * 100000
        envelope = '{"status":200,"msg":"ok","data":{"uid":"u-1","x":%s}}'
        keys = "".join(f'"k{i}":0,' for i in range(200000))
        unreadable = "登录状态响应无效："
        for body, stall, answer in [
                (envelope % ('"' + "x" * (5 << 20)), True,
                 {"ok": False, "value": unreadable + "the answer's body is longer than 4194304 bytes"}),
                (envelope % deep, False,
                 {"ok": False, "value": unreadable + "arrays and objects nest deeper than 128 levels"}),
                ('{"status":200,"msg":"ok","data":{%s"uid":"u-wide"}}' % keys, False,
                 {"ok": True, "value": {"logged_in": True, "uid": "u-wide", "nickname": "velinka用户",
                                        "avatar": ""}})]:
            reply = {"chunks": [{"data": body}], "hang_after_chunks": True} if stall else {"body": body}
            service.script("GET /api/user", reply)
            got = driver.call("current_desktop_user")
            check(got == answer, f"current_desktop_user gave {str(got)[:300]}")

        chosen = driver.run("return document.querySelector('select').value")
        service.script("GET /session", {"body": '{"messages":[{"role":"user","content":"a",'
                                                '"meta":{"petEventEvidence":%s}}]}' % deep})
        history = driver.call("load_pet_conversation", {"conversationId": chosen})
        check(history == {"ok": False, "value": "宠物聊天记录格式异常"}, f"the deep history gave {history}")

        # A deep evidence line is skipped; the pieces around it make the answer.
        piece = 'data: {"choices":[{"delta":{"content":"%s"}}]}\n'
        service.script("POST /chat", {"content_type": "text/event-stream", "chunks": [
            {"data": piece % "先说"}, {"data": 'data: {"petEventEvidence":%s}\n' % deep},
            {"data": piece % "一点"}, {"data": "data: [DONE]\n"}]})
        ask(driver, "你在做什么？")
        driver.wait_for(f"{LAST_ANSWER} === '先说一点' && !document.querySelector('button.cancel')",
                        timeout=30)

        # A line past 1 MiB that then stalls ends the answer at once, not at the 30 s limit.
        service.script("POST /chat", {"content_type": "text/event-stream", "chunks": [
            {"data": piece % "我先说一点"}, {"data": "data: " + "x" * (2 << 20)}],
            "hang_after_chunks": True})
        ask(driver, "然后呢？")
        driver.wait_for("return !document.querySelector('button.cancel')", timeout=15)
        bubble = driver.run("return document.querySelector('.message-entry:last-child .bubble')"
                            ".textContent")
        check(bubble == "我先说一点\n\n连接中断，请稍后重试。", f"the endless line's answer reads {bubble!r}")
        check(driver.call("current_desktop_user").get("ok") is True, "the program stopped answering")
        screenshot(desk, windows_of(desk)["pet-chat"], "hostile-replies.png")


def test_avatars_and_an_evidence_video():
    with signed_in_chat() as (desk, driver, service):
        # Signed in after the page had mounted: the opening's reload reads the user again.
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


def test_a_chat_window_closed_for_a_while_comes_back_with_its_history_draft_and_answers():
    with signed_in_chat(args=()) as (desk, driver, service):
        shown_with = web_processes(desk)
        ask(driver, "你在做什么？")
        driver.wait_for(f"{LAST_ANSWER} === '嗯嗯～我一直在这里陪着你。' &&"
                        " !document.querySelector('button.cancel')", timeout=30)
        driver.run("window.loadedOnce = true;"
                   "const field = document.querySelector('textarea');"
                   "field.value = arguments[0];"
                   "field.dispatchEvent(new Event('input', {bubbles: true}));", "还没写完的话")

        # Closed as a person does and left hidden for a while: the page and its process stay.
        chat = windows_of(desk)["pet-chat"]
        desk.run(["xdotool", "windowactivate", "--sync", str(chat)])
        desk.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        wait_until(lambda: desk.map_state(chat) != "IsViewable", what="the chat window closed")
        time.sleep(40)
        check(web_processes(desk) == shown_with, f"web processes while hidden: {web_processes(desk)}")
        driver.in_page("/index.html")
        check(driver.call("app.version").get("ok") is True, "the pet page stopped answering")

        # Shown again: the same page, which loads the history again, keeps the draft and answers.
        loads = history_loads(service)
        opened = driver.call("open_pet_chat_window")
        check(opened == {"ok": True, "value": None}, f"open_pet_chat_window gave {opened}")
        wait_until(lambda: desk.map_state(chat) == "IsViewable", what="the chat window shown again")
        driver.in_page("/chat.html")
        check(driver.run("return window.loadedOnce === true"), "the chat page was loaded anew")
        wait_until(lambda: history_loads(service) > loads, what="the history loaded again")
        wait_idle(driver)
        shown = texts(driver, ".message p")
        check(shown[-3:] == ["汪！今天也要一起散步吗？", "你在做什么？", "嗯嗯～我一直在这里陪着你。"],
              f"after the chat came back: {shown}")
        draft = driver.run("return document.querySelector('textarea').value")
        check(draft == "还没写完的话", f"the draft reads {draft!r}")
        ask(driver, "再说一次")
        driver.wait_for(f"{LAST_ANSWER} === '嗯嗯～我一直在这里陪着你。' &&"
                        " !document.querySelector('button.cancel')", timeout=30)
        shown = texts(driver, ".message p")
        check(shown[-2:] == ["再说一次", "嗯嗯～我一直在这里陪着你。"], f"after the answer: {shown}")
        check(web_processes(desk) == shown_with, f"web processes at the end: {web_processes(desk)}")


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


def main(names):
    # Each run gets a mount namespace of its own (see the module's text).
    return run_in_mount_namespace(__file__, "QUILLET_CHAT_NAMESPACE", names, TESTS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
