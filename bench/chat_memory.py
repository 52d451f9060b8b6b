"""PSS of the whole program (all its processes) around a use of the chat window: signed in with
the chat not yet shown, then the chat opened and a few photos and videos sent through the file
dialog and played, then the window closed and PSS sampled every 10 s for a minute; whether the
hidden window still holds its page by then, the largest web process's PSS by kind of mapping,
what a collection of the hidden page's garbage gives back, and the time from the open command
until the history is on show, at the first opening and at the opening after that minute.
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
from webdriver import WebDriverError  # noqa: E402
from standin import Standin  # noqa: E402
from chat import ask, history_loads, pick_file, wait_idle  # noqa: E402
from desktop import running, windows_of  # noqa: E402
from media_host import media_host_here  # noqa: E402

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


def web_process_parts(root):
    """PSS of each web process, MiB, largest first."""
    parts = []
    for pid in tree(root):
        if comm_of(pid) != "WebKitWebProces":
            continue
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                parts.append(next(int(line.split()[1]) for line in f if line.startswith("Pss:")) / 1024)
        except (OSError, StopIteration):
            pass
    return sorted(parts, reverse=True)


def parts_text(root):
    text = ", ".join(f"{name} {mib:.0f}" for name, mib in sorted(pss_by_process(root).items()))
    web = web_process_parts(root)
    if len(web) > 1:
        text += " (web processes " + " + ".join(f"{mib:.0f}" for mib in web) + ")"
    return text


def mapping_kinds(pid):
    """PSS of one process, MiB, by the kind of its mappings: the C heap, other anonymous
    memory (the script engine's and the allocators' pools, decoder buffers), shared memory
    (buffers passed between processes) and files (libraries, fonts)."""
    kinds = {"heap": 0.0, "anonymous": 0.0, "shared memory": 0.0, "files": 0.0}
    kind = "anonymous"
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                first = line.split(maxsplit=6)
                if "-" in first[0] and len(first) >= 5 and ":" in first[3]:
                    name = first[5].strip() if len(first) > 5 else ""
                    if name == "[heap]":
                        kind = "heap"
                    elif name.startswith(("/memfd:", "/dev/shm", "/SYSV", "/dmabuf", "memfd:")):
                        kind = "shared memory"
                    elif name.startswith("/"):
                        kind = "files"
                    else:
                        kind = "anonymous"
                elif first[0] == "Pss:":
                    kinds[kind] += int(first[1]) / 1024
    except OSError:
        pass
    return kinds


def largest_web_process_text(root):
    pids = [pid for pid in tree(root) if comm_of(pid) == "WebKitWebProces"]
    if not pids:
        return ""
    sizes = {pid: sum(mapping_kinds(pid).values()) for pid in pids}
    pid = max(sizes, key=sizes.get)
    return "largest web process: " + ", ".join(f"{k} {v:.0f}" for k, v in mapping_kinds(pid).items())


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


# Resolves with the page's clock once the history is on show.
HISTORY_SHOWN = """
const done = arguments[0];
const look = () => document.querySelectorAll('.message-entry').length > 0 &&
    !document.querySelector('.messages .empty') ? done(Date.now()) : requestAnimationFrame(look);
look();
"""


def open_chat(desk, driver, chat):
    """Opens the chat window as the pet's menu entry does; answers the seconds from the command
    until the history is on show in the chat page (the page a released window loads anew
    included)."""
    driver.in_page("/index.html")
    began = time.time()
    check(driver.call("open_pet_chat_window")["ok"], "the chat window did not open")
    wait_until(lambda: desk.map_state(chat) == "IsViewable", what="the chat window")
    driver.find_pages(["/chat.html"], timeout=30)
    driver.in_page("/chat.html")
    shown = driver.run_async(HISTORY_SHOWN, timeout=30)
    return shown / 1000 - began


def chat_page_loaded(driver):
    """Whether a chat page is loaded (a window hidden for long lets its page go)."""
    try:
        driver.find_pages(["/chat.html"], timeout=0)
        return True
    except WebDriverError:
        return False


def web_processes(root):
    return sum(1 for pid in tree(root) if comm_of(pid) == "WebKitWebProces")


def comm_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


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

                chat = windows["pet-chat"]
                first_show = open_chat(desk, driver, chat)
                print(f"  first opening: history on show {first_show:.2f} s after the command")
                wait_idle(driver)
                for path, question in files:
                    send(desk, driver, service, path, question)
                shown = driver.run_async(SHOWN, timeout=60)
                time.sleep(5)
                during = pss_mib(root)
                print(f"  chat open with {shown}: PSS {during:.0f} MiB ({during - before:+.0f}; {parts_text(root)})")
                print(f"    {largest_web_process_text(root)} MiB")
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
                print("  after the close, every 10 s: " + ", ".join(f"{s:.0f}" for s in samples) + " MiB")
                if chat_page_loaded(driver):
                    driver.in_page("/chat.html")
                    held = driver.run("return document.querySelectorAll("
                                      "'.message-media img, .message-media video').length")
                    page = f"the hidden window holds its page, with {held} media elements"
                else:
                    page = "the hidden window let its page go"
                print(f"  a minute after the chat window was closed: PSS {after:.0f} MiB "
                      f"({after - before:+.0f} against before the chat was used; {parts_text(root)}); "
                      f"{page}; web processes: {web_processes(root)}")
                print(f"    {largest_web_process_text(root)} MiB")
                if page.startswith("the hidden window holds"):
                    # What the chat page's garbage holds: short-lived allocations make the script
                    # engine collect, which lets go of the elements the page dropped.
                    driver.in_page("/chat.html")
                    driver.run("for (let i = 0; i < 40; i++) { let a = new Array(1 << 20).fill(i); a = null; }")
                    time.sleep(15)
                    collected = pss_mib(root)
                    print(f"  after the chat page's garbage was collected: PSS {collected:.0f} MiB "
                          f"({collected - before:+.0f} against before; {parts_text(root)})")
                    print(f"    {largest_web_process_text(root)} MiB")
                sys.stdout.flush()
                again = open_chat(desk, driver, chat)
                print(f"  opened again: history on show {again:.2f} s after the command; "
                      f"PSS {pss_mib(root):.0f} MiB, web processes: {web_processes(root)}")
                sys.stdout.flush()


if __name__ == "__main__":
    main()
