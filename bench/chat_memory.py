"""PSS of the whole program (all its processes) around a use of the chat window: signed in with
the chat not yet shown, then the chat opened and a few photos and videos sent through the file
dialog and played, then the window closed and PSS sampled every 10 s for a minute. Also what a
garbage collection of the chat page gives back at the end, to tell garbage from held memory.
Prints figures; asserts nothing.
Environment: QUILLET_BINARY, QUILLET_STANDIN, QUILLET_CHAT_PHOTOS (3), QUILLET_CHAT_VIDEOS (2),
QUILLET_CHAT_AFTER (seconds sampled after the close, 60)."""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
from harness import Desktop, check, wait_until  # noqa: E402
from standin import Standin  # noqa: E402
from test_chat import ask, pick_file, wait_idle, history_loads  # noqa: E402
from desktop import running, windows_of  # noqa: E402
from test_live import media_host_here  # noqa: E402

PHOTOS = int(os.environ.get("QUILLET_CHAT_PHOTOS", 3))
VIDEOS = int(os.environ.get("QUILLET_CHAT_VIDEOS", 2))
AFTER = float(os.environ.get("QUILLET_CHAT_AFTER", 60))
SETTLE = 20
BINARY = os.environ["QUILLET_BINARY"]


def program_root(desk):
    name = os.path.basename(BINARY)[:15]
    return wait_until(lambda: next((pid for pid, comm in desk.processes() if comm == name), None),
                      what="the program")


def tree(root):
    """root and all its descendants (the WebKit helpers run under the program)."""
    parents = {}
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            pass
    members, grew = {root}, True
    while grew:
        grew = False
        for pid, ppid in parents.items():
            if ppid in members and pid not in members:
                members.add(pid)
                grew = True
    return members


def pss_by_process(root):
    """PSS of root's process tree, MiB, by process name."""
    parts = {}
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/smaps_rollup") as f:
                kib = next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            continue
        parts[name] = parts.get(name, 0) + kib / 1024
    return parts


def pss_mib(root):
    return sum(pss_by_process(root).values())


def parts_text(root):
    return ", ".join(f"{name} {mib:.0f}" for name, mib in sorted(pss_by_process(root).items()))


def make_photo(path, n):
    """A phone-sized photo, 3000 x 2000 (24 MiB decoded)."""
    subprocess.run(["convert", "-size", "3000x2000", "gradient:#bfe3f5-#4f9a5c", "-fill", "#f2c14e",
                    "-draw", f"circle {900 + 400 * n},600 {1200 + 400 * n},600", path],
                   check=True, capture_output=True)


def make_video(path, n):
    """A short 1280 x 720 VP8 clip in WebM."""
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", f"pattern={n % 20}", "num-buffers=150", "!",
                    "video/x-raw,width=1280,height=720,framerate=30/1", "!", "vp8enc", "deadline=1", "!", "webmmux",
                    "!", "filesink", f"location={path}"], check=True, capture_output=True)


def send(desk, driver, service, path, question):
    loads = history_loads(service)
    pick_file(desk, driver, path)
    driver.wait_for("return !!document.querySelector('.attachment-bar')", timeout=20)
    # The focus back from the dialog reloads the history, which would stop an answer.
    wait_until(lambda: history_loads(service) > loads, what="the reload on the focus gain")
    wait_idle(driver)
    ask(driver, question)
    driver.wait_for("return !document.querySelector('button.cancel')", timeout=60)
    driver.wait_for("return !document.querySelector('.attachment-bar')")


SHOWN = """
const done = arguments[0];
const imgs = [...document.querySelectorAll('.message.is-user .message-media img')];
const videos = [...document.querySelectorAll('.message.is-user .message-media video')];
Promise.all(videos.map((v) => { v.muted = true; return v.play().then(() => new Promise((r) => setTimeout(r, 1500)))
  .then(() => v.pause(), () => {}); }))
  .then(() => done(imgs.filter((i) => i.complete && i.naturalWidth > 0).length + ' photos, ' +
                   videos.filter((v) => v.readyState >= 2).length + ' videos'));
"""


def main():
    with Desktop(compositor=True) as desk, Standin(args=["--chat-gap-ms", "100", "--host", "127.0.0.1", "--port", "443"]) as service:
        with media_host_here(service.tmp, service.ca_file):
            desk.env.update(service.env({}))
            files = []
            for n in range(PHOTOS):
                files.append((os.path.join(desk.env["HOME"], f"photo-{n}.png"), "看看这张照片"))
                make_photo(files[-1][0], n)
            for n in range(VIDEOS):
                files.append((os.path.join(desk.env["HOME"], f"clip-{n}.webm"), "看看这段视频"))
                make_video(files[-1][0], n)
            with running(desk) as driver:
                root = program_root(desk)
                driver.in_page("/index.html")
                session = driver.call("start_qr_login")
                login = {"sessionId": session["value"]["session_id"],
                         "pollToken": session["value"]["poll_token"]}
                wait_until(lambda: driver.call("poll_qr_login", login)["value"]["status"] == "authorized",
                           what="the sign-in")
                windows = windows_of(desk)
                time.sleep(SETTLE)
                before = pss_mib(root)
                print(f"  signed in, chat not yet shown: PSS {before:.0f} MiB ({parts_text(root)})")
                sys.stdout.flush()

                check(driver.call("open_pet_chat_window")["ok"], "the chat window did not open")
                chat = windows["pet-chat"]
                wait_until(lambda: desk.map_state(chat) == "IsViewable", what="the chat window")
                driver.in_page("/chat.html")
                driver.wait_for("return document.querySelectorAll('.message-entry').length > 0", timeout=30)
                wait_idle(driver)
                for path, question in files:
                    send(desk, driver, service, path, question)
                shown = driver.run_async(SHOWN, timeout=60)
                time.sleep(5)
                during = pss_mib(root)
                print(f"  chat open with {shown}: PSS {during:.0f} MiB ({during - before:+.0f}; {parts_text(root)})")
                sys.stdout.flush()

                # Closed as a person does, by the window manager's close.
                desk.run(["xdotool", "windowactivate", "--sync", str(chat)])
                time.sleep(0.5)
                desk.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
                wait_until(lambda: desk.map_state(chat) != "IsViewable", what="the chat window closed")
                began = time.monotonic()
                samples = []
                while time.monotonic() - began < AFTER:
                    time.sleep(10)
                    samples.append(pss_mib(root))
                after = samples[-1]
                held = driver.run("return document.querySelectorAll("
                                  "'.message-media img, .message-media video').length")
                print("  after the close, every 10 s: " + ", ".join(f"{s:.0f}" for s in samples) + " MiB")
                print(f"  a minute after the chat window was closed: PSS {after:.0f} MiB "
                      f"({after - before:+.0f} against before the chat was used; {parts_text(root)}); "
                      f"media elements left in the hidden page: {held}")
                # What a collection of the chat page's garbage gives back (test builds only).
                collected = driver.run("if (typeof window.gc === 'function') { window.gc(); return true; }"
                                       " return false;")
                if collected:
                    time.sleep(5)
                    gc_after = pss_mib(root)
                    print(f"  after a garbage collection of the chat page: PSS {gc_after:.0f} MiB "
                          f"({gc_after - after:+.0f})")
                sys.stdout.flush()


if __name__ == "__main__":
    main()
