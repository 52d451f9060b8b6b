"""Starts of the signed-in demo pet with its custom animation, each left to its own states, then a
loop of pet switches through the picker: whether a web process is lost (the program's own report,
the kernel's trap lines) and how many web processes the pages run in, sampled every second.
Prints what it saw; asserts nothing.
The demo pet's animation has 124 different pictures per action (bench_animations).
Environment: QUILLET_BINARY, QUILLET_STANDIN, QUILLET_ANIMATIONS (where the animations are drawn
and kept), QUILLET_SOAK_SIZE (frame size, 180x180), QUILLET_SOAK_KIND ("clear", "opaque" or
"poses"), QUILLET_SOAK_STARTS (10), QUILLET_SOAK_SECONDS (30), QUILLET_SOAK_SWITCHES (20)."""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
from harness import Desktop, TestFailure, wait_until  # noqa: E402
from standin import Standin  # noqa: E402
from desktop import BINARY, program_processes, shown_pet, start, web_processes  # noqa: E402
from desktop import stop as stop_driven  # noqa: E402
from custom_pet import CANVAS, sign_in_with_the_custom_pet  # noqa: E402
from bench_animations import animations_root, custom_animation  # noqa: E402

STARTS = int(os.environ.get("QUILLET_SOAK_STARTS", 10))
SECONDS = float(os.environ.get("QUILLET_SOAK_SECONDS", 30))
SWITCHES = int(os.environ.get("QUILLET_SOAK_SWITCHES", 20))
SIZE = os.environ.get("QUILLET_SOAK_SIZE", "180x180")
KIND = os.environ.get("QUILLET_SOAK_KIND", "clear")
LOST = "web process of the"

# Opens the pet picker from the context menu and chooses the pet of that name.
CHOOSE_PET = """
const [name, done] = arguments;
const later = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  const stage = document.querySelector('.pet-stage');
  stage.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 140, clientY: 90}));
  for (let i = 0; i < 50 && !document.querySelector('.context-menu'); i++) await later(100);
  const entry = [...document.querySelectorAll('.context-menu button')].find((b) => b.textContent.startsWith('当前宠物'));
  if (!entry) return done('no menu entry');
  entry.click();
  for (let i = 0; i < 50 && !document.querySelector('.pet-picker button'); i++) await later(100);
  const row = [...document.querySelectorAll('.pet-picker button')].find((b) => b.textContent.includes(name));
  if (!row) return done('no row for ' + name);
  row.click();
  done('');
})();
"""


def stop(desk, driver):
    """Ends the driven program; on a loaded machine its helpers may take longer than the tests wait."""
    try:
        stop_driven(desk, driver)
    except TestFailure:
        print(f"  (still ending after the tests' wait: {program_processes(desk)})")
        wait_until(lambda: not program_processes(desk), 60, what="the program and its helpers to end")


def kernel_traps(since):
    out = subprocess.run(["dmesg"], capture_output=True, text=True).stdout.splitlines()
    return [line for line in out[since:] if "WebKit" in line], len(out)


def watch(desk, seconds, log_path, counts):
    """Samples the web processes for `seconds`; true when the program reported a lost one."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        counts.append(len(web_processes(desk)))
        time.sleep(1)
    with open(log_path, errors="replace") as f:
        return LOST in f.read()


def main():
    lost_starts = 0
    counts = []
    traps_seen = []
    _, dmesg_at = kernel_traps(0)
    animation = custom_animation(animations_root(), SIZE, KIND)
    with Standin(approve_qr=False, animations=animation) as service, Desktop(compositor=True) as desk:
        desk.env.update(service.env({}))
        driver = start(desk)
        try:
            shown_pet(desk)
            sign_in_with_the_custom_pet(driver, service, timeout=180)
        finally:
            stop(desk, driver)
        for n in range(STARTS):
            log = f"start-{n}.log"
            proc = desk.start_program(os.path.abspath(BINARY), (), log)
            shown_pet(desk)
            start_counts = []
            lost = watch(desk, SECONDS, os.path.join(desk.tmp, log), start_counts)
            counts += start_counts
            traps, dmesg_at = kernel_traps(dmesg_at)
            traps_seen += traps
            lost_starts += lost
            print(f"  start {n + 1}: web process lost: {'yes' if lost else 'no'}; web processes "
                  f"{min(start_counts)}-{max(start_counts)}; kernel traps {len(traps)}")
            sys.stdout.flush()
            proc.terminate()
            proc.wait(15)
            wait_until(lambda: not web_processes(desk), 15, what="the helpers to end")
        driver = start(desk)
        switch_counts = []
        try:
            shown_pet(desk)
            driver.in_page("/index.html")
            driver.wait_for(CANVAS, timeout=60)
            for n in range(SWITCHES):
                name = "豆豆" if n % 2 == 0 else "团子"
                failure = driver.run_async(CHOOSE_PET, name, timeout=30)
                if failure:
                    print(f"  switch {n + 1} to {name}: {failure}")
                time.sleep(4)
                switch_counts.append(len(web_processes(desk)))
        finally:
            stop(desk, driver)
        with open(os.path.join(desk.tmp, "webdriver.log"), errors="replace") as f:
            switch_lost = LOST in f.read()
        traps, dmesg_at = kernel_traps(dmesg_at)
        traps_seen += traps
    print(f"{STARTS} starts of the custom pet, {SECONDS:.0f} s each: web process lost in {lost_starts}; "
          f"web processes per sample {min(counts)}-{max(counts)}")
    print(f"{SWITCHES} pet switches: web process lost: {'yes' if switch_lost else 'no'}; web processes "
          f"{min(switch_counts, default=0)}-{max(switch_counts, default=0)}")
    print(f"kernel trap lines naming WebKit: {len(traps_seen)}")
    for line in traps_seen:
        print("  " + line)


if __name__ == "__main__":
    main()
