"""System tests of the pet's custom animation: download with its progress, the canvas at 24
frames a second, the cached animation at the next start, and the pet back as it was after its
pages' web process is lost, their pages sharing one web process again."""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, check, wait_until  # noqa: E402
from standin import Standin  # noqa: E402
from desktop import BINARY, RECORD_EVENTS, grab_pixels, pet_square, shown_pet, start, stop  # noqa: E402
from desktop import web_processes  # noqa: E402
from desktop import main as run_tests  # noqa: E402
from custom_pet import CANVAS, playing_records, sign_in_with_the_custom_pet  # noqa: E402


# Counts how often the canvas picture changes over the given milliseconds.
COUNT_CANVAS_CHANGES = """
const [ms, done] = arguments;
const canvas = document.querySelector('canvas.pet');
let last = canvas.toDataURL(), changes = 0;
const began = performance.now();
const step = () => {
  const now = canvas.toDataURL();
  if (now !== last) { changes++; last = now; }
  if (performance.now() - began < ms) requestAnimationFrame(step);
  else done(changes);
};
requestAnimationFrame(step);
"""


def progress_stages(driver):
    return driver.run("""return (window.__seenEvents || [])
        .filter(m => m.event === 'custom-animation-progress')
        .map(m => m.payload.stage)""")


def test_custom_animation_downloads_plays_and_is_restored_from_the_cache():
    with Standin(approve_qr=False, animations=True) as service, Desktop(compositor=True) as desk:
        desk.env.update(service.env({}))
        driver = start(desk)
        try:
            shown_pet(desk)
            driver.in_page("/index.html")
            driver.run(RECORD_EVENTS)
            # Signed out at first: the sign-in panel opens. The demo pet with a custom animation
            # is the one chosen last time; the phone approves, the pet list loads and the demo
            # pet's animation downloads.
            driver.run("localStorage.setItem('velinka-current-pet:device-default', 'pet-tuanzi')")
            service.approve()
            driver.wait_for(CANVAS, timeout=90)
            stages = progress_stages(driver)
            check("downloading" in stages and stages[-1] == "ready", f"progress stages {stages}")
            check(driver.run("return document.title") == "Quillet · 24fps frames", "canvas title")
            # The other actions load in the background right after the first one plays.
            time.sleep(2)
            changes = driver.run_async(COUNT_CANVAS_CHANGES, 3000)
            # 24 frames a second over 3 s is 72 pictures; a loaded machine skips some, but the
            # canvas never shows more than the frame rate allows.
            check(10 <= changes <= 75, f"{changes} canvas changes in 3 s")
        finally:
            stop(desk, driver)

        # The next start: the pet list never answers, yet the cached animation shows once the
        # profile has answered.
        service.script("GET /api/chat/conversations", {"hang_head": True}, times=5)
        driver = start(desk)
        try:
            shown_pet(desk)
            driver.in_page("/index.html")
            driver.wait_for(CANVAS, timeout=60)
            check(service.requests_to("GET /api/user"), "the profile was asked for")
        finally:
            stop(desk, driver)


def shadow_pixels(shot, behind):
    """Pixels of a capture that the pet's translucent black shadow darkens: every channel a little
    darker than the desktop behind, all by about as much."""
    count = 0
    for i in range(0, len(shot), 3):
        darker = [behind[i + c] - shot[i + c] for c in range(3)]
        if min(darker) >= 2 and max(darker) <= 45 and max(darker) - min(darker) <= 6:
            count += 1
    return count


def test_custom_pet_frames_cast_their_shadow_and_leave_no_trails():
    with Standin(approve_qr=False, animations=True) as service, Desktop(compositor=True) as desk:
        desk.env.update(service.env({}))
        background = grab_pixels(desk, 0, 0, 1280, 800)
        driver = start(desk)
        try:
            pet = shown_pet(desk)
            sign_in_with_the_custom_pet(driver, service)
            x, y, width, height = pet_square(desk, pet)
            check(driver.run("return getComputedStyle(document.querySelector('.pet-appearance')).filter") == "none",
                  "a live filter over the custom frames")
            behind = b"".join(background[((y + row) * 1280 + x) * 3:((y + row) * 1280 + x + width) * 3]
                              for row in range(height))
            time.sleep(1)
            shots = []
            for _ in range(8):
                shots.append(grab_pixels(desk, x, y, width, height))
                time.sleep(0.25)
            masks = [[shot[i:i + 3] != behind[i:i + 3] for i in range(0, len(shot), 3)] for shot in shots]
            check(any(mask != masks[0] for mask in masks), "the custom frames do not advance")
            # An earlier frame's pixels must be cleared when the next one is drawn.
            erased = [sum(1 for was, now in zip(a, b) if was and not now) for a, b in zip(masks, masks[1:])]
            check(sum(erased) > 500, f"earlier custom frames stay drawn: erased between captures {erased}")
            shadows = [shadow_pixels(shot, behind) for shot in shots[:3]]
            check(min(shadows) > 1500, f"the custom pet casts no shadow: {shadows} shadow pixels")
        finally:
            stop(desk, driver)


def test_a_lost_web_process_brings_the_custom_pet_back_where_it_was():
    with Standin(approve_qr=False, animations=True) as service, Desktop(compositor=True) as desk:
        desk.env.update(service.env({}))
        driver = start(desk)
        try:
            shown_pet(desk)
            sign_in_with_the_custom_pet(driver, service)
        finally:
            stop(desk, driver)
        # A start without automation, whose pages are the only ones: it restores the session and
        # the custom pet. The pet is put somewhere of its own.
        before = playing_records(desk)
        proc = desk.start_program(os.path.abspath(BINARY))
        try:
            pet = shown_pet(desk)
            wait_until(lambda: playing_records(desk) > before, 60, what="the custom pet on show")
            desk.run(["xdotool", "windowmove", "--sync", str(pet), "300", "200"])
            time.sleep(1)
            placed = pet_square(desk, pet)
            [web] = web_processes(desk)
            shown = playing_records(desk)
            os.kill(web, signal.SIGKILL)
            wait_until(lambda: playing_records(desk) > shown, 60, what="the custom pet on show again")
            time.sleep(2)
            with open(os.path.join(desk.tmp, "program.log"), errors="replace") as f:
                log = f.read()
            check('the web process of the "main" page was lost (crashed)' in log, f"no loss reported:\n{log}")
            check(web not in web_processes(desk), "the lost web process is still there")
            # The pages share one web process again, as at a start.
            wait_until(lambda: len(web_processes(desk)) == 1, 20,
                       what="the pages in one web process")
            check(pet_square(desk, pet)[:2] == placed[:2], f"the pet moved from {placed} to {desk.geometry(pet)}")
        finally:
            proc.terminate()
            proc.wait(15)


TESTS = {n: f for n, f in globals().items()
         if n.startswith("test_") and callable(f) and f.__module__ == __name__}


if __name__ == "__main__":
    sys.exit(run_tests(sys.argv[1:], TESTS))
