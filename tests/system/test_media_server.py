"""System tests of the local media server in the real program: real clients (curl, wget,
aria2c, ffprobe and ffmpeg, Chromium's video element) read and seek in the animation cache,
while a page of another site reads nothing of it, a name rebound to the loopback address is
refused, and a link in the cache leads nowhere.

Usage: test_media_server.py [test names...]   (QUILLET_BINARY names the program)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, check, skip, wait_until  # noqa: E402
from desktop import HERE, running  # noqa: E402
from desktop import main as run_tests  # noqa: E402

SERVER = "http://127.0.0.1:47844"
FRAME = "/pet-7/3/frames/idle/0001.png"
VIDEO = "/pet-7/3/videos/walk.mp4"
LINK = "/pet-7/3/frames/idle/0002.png"
SEEK = 3


def fill_cache(desk):
    """An installed frame and a 4 s video (its index at the end, as a plain encoder writes
    it, so a player has to seek to read it) in the program's animation cache, and a link in
    the cache to a file outside it. Answers the files' bytes by address."""
    root = os.path.join(desk.env["XDG_DATA_HOME"], "app.quillet.pet", "pet-animations")
    for address in (FRAME, VIDEO):
        os.makedirs(os.path.dirname(root + address), exist_ok=True)
    ffmpeg = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi"]
    subprocess.run(ffmpeg + ["-i", "testsrc=size=64x48", "-frames:v", "1", root + FRAME], check=True)
    # Noise keeps the video a few MiB, so that reading it takes several byte ranges.
    subprocess.run(ffmpeg + ["-i", "testsrc=duration=4:size=320x240:rate=25,noise=alls=40:allf=t",
                             "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                             "-b:v", "4M", "-g", "25", root + VIDEO], check=True)
    secret = os.path.join(desk.tmp, "secret.png")
    with open(secret, "wb") as f:
        f.write(b"not for the server")
    os.symlink(secret, root + LINK)
    contents = {}
    for address in (FRAME, VIDEO):
        with open(root + address, "rb") as f:
            contents[address] = f.read()
    video = contents[VIDEO]
    check(video.rfind(b"moov") > video.find(b"mdat") > 0, "the video's index is not at its end")
    return contents


def wait_for_server():
    def answered():
        try:
            with urllib.request.urlopen(urllib.request.Request(
                    SERVER + FRAME, method="HEAD"), timeout=5):
                return True
        except (OSError, urllib.error.URLError):
            return False
    wait_until(answered, 30, what="the media server")


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=60, **kwargs)


def curl(*args):
    """curl's status code for a GET, and the body."""
    with tempfile.NamedTemporaryFile() as out:
        done = run(["curl", "-sS", "-o", out.name, "-w", "%{http_code}", *args])
        check(done.returncode == 0, f"curl {args}: {done.stderr.decode()}")
        return int(done.stdout), open(out.name, "rb").read()


def test_media_server_serves_real_clients_and_refuses_other_names():
    with Desktop() as desk:
        files = fill_cache(desk)
        video = files[VIDEO]
        with running(desk):
            wait_for_server()
            # curl: the whole file, a range, by either of the server's own names.
            for base in (SERVER, "http://localhost:47844"):
                check(curl(base + VIDEO) == (200, video), f"curl did not read the video from {base}")
            check(curl("-r", "1000-1999", SERVER + VIDEO) == (206, video[1000:2000]),
                  "curl did not read a byte range")
            head = run(["curl", "-sS", "-I", SERVER + FRAME]).stdout.decode().lower()
            check("200 ok" in head and "access-control" not in head,
                  f"the head of a frame:\n{head}")
            # A name that only a rebound resolver points here, and a link out of the cache.
            for args in (["-H", "Host: rebound.test:47844", SERVER + FRAME],
                         ["--resolve", "rebound.test:47844:127.0.0.1",
                          "http://rebound.test:47844" + FRAME]):
                check(curl(*args) == (421, b""), f"curl {args} was not refused")
            check(curl(SERVER + LINK) == (404, b""), "a link out of the cache was followed")

            with tempfile.TemporaryDirectory() as folder:
                # wget: the whole file, then the rest of a cut download.
                whole = os.path.join(folder, "whole.mp4")
                done = run(["wget", "-q", "-O", whole, SERVER + VIDEO])
                check(done.returncode == 0 and open(whole, "rb").read() == video,
                      f"wget did not read the video: {done.stderr.decode()}")
                with open(os.path.join(folder, "walk.mp4"), "wb") as f:
                    f.write(video[:1 << 20])
                done = run(["wget", "-q", "-c", SERVER + VIDEO], cwd=folder)
                check(done.returncode == 0 and
                      open(os.path.join(folder, "walk.mp4"), "rb").read() == video,
                      f"wget -c did not finish the video: {done.stderr.decode()}")

            # ffprobe reads the index at the end; ffmpeg seeks and decodes a frame there.
            done = run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                        "-of", "csv=p=0", SERVER + VIDEO])
            check(done.returncode == 0 and abs(float(done.stdout) - 4) < 0.1,
                  f"ffprobe: {done.stdout.decode()} {done.stderr.decode()}")
            done = run(["ffmpeg", "-v", "error", "-ss", str(SEEK), "-i", SERVER + VIDEO,
                        "-frames:v", "1", "-f", "null", "-"])
            check(done.returncode == 0, f"ffmpeg could not seek: {done.stderr.decode()}")

            # aria2c: the file in pieces over parallel connections (last: without it the test
            # is a skip).
            if not shutil.which("aria2c"):
                skip("aria2c is not installed (scripts/setup installs it): reads in pieces over"
                     " parallel connections not checked")
            with tempfile.TemporaryDirectory() as folder:
                done = run(["aria2c", "-q", "-x", "4", "-s", "4", "-k", "1M", "-d", folder,
                            "-o", "split.mp4", SERVER + VIDEO])
                check(done.returncode == 0 and
                      open(os.path.join(folder, "split.mp4"), "rb").read() == video,
                      f"aria2c did not read the video: {done.stdout.decode()}")


def test_media_server_gives_a_page_of_another_site_nothing_to_read():
    with Desktop() as desk:
        fill_cache(desk)
        with running(desk):
            wait_for_server()
            done = run(["node", os.path.join(HERE, "media_server_page.mjs"), SERVER, FRAME,
                        VIDEO, str(SEEK)], env=desk.env)
            check(done.returncode == 0, f"the page script: {done.stderr.decode()}")
            seen = json.loads(done.stdout)
            check("error" not in seen and "video" not in seen, f"the page: {seen}")
            # The page may show the frame and play the video, but reads none of their bytes.
            check(seen["fetch"] == "refused: TypeError", f"the page's fetch: {seen['fetch']}")
            check(seen["opaque"] == "opaque, 0 bytes", f"a fetch without CORS: {seen['opaque']}")
            check(seen["image"] == {"width": 64, "height": 48}, f"the frame: {seen['image']}")
            check(seen["pixels"] == "refused: SecurityError", f"the frame's pixels: {seen['pixels']}")
            check(abs(seen["duration"] - 4) < 0.1 and abs(seen["seekedTo"] - SEEK) < 0.1 and
                  seen["readyState"] >= 2 and seen["playedTo"] > SEEK, f"the video: {seen}")
            ranges = [r for r in seen["videoRequests"] if r["status"] == 206 and r["range"]]
            check(len(ranges) >= 2, f"the video was not read by ranges: {seen['videoRequests']}")
            # The rebound name reaches the server, which refuses it.
            check(seen["rebound"] == 421, f"the rebound name got {seen['rebound']}")


TESTS = {name: fn for name, fn in globals().items() if name.startswith("test_")}


if __name__ == "__main__":
    sys.exit(run_tests(sys.argv[1:], TESTS))
