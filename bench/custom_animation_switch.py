"""Switches the signed-in demo pet from its custom idle action to actions not yet loaded and
measures, in the page: the time from the switch until the canvas shows the new action, and the
longest gap between two display refreshes meanwhile (how long the pet's drawing stood still);
and the CPU time the program and its helpers spent from the switch until half a second after
the first frame. The animation has 124 different pictures per action (bench_animations).
Prints figures; asserts nothing.
Environment: QUILLET_BINARY, QUILLET_STANDIN, QUILLET_ANIMATIONS (where the animations are drawn
and kept), QUILLET_SWITCH_SIZE (frame size, 180x180), QUILLET_SWITCH_KIND ("clear", "opaque" or
"poses"), QUILLET_SWITCH_ROUNDS (how often the four switches are made, 2)."""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
from harness import Desktop  # noqa: E402
from standin import Standin  # noqa: E402
from desktop import program_processes, shown_pet, start, stop  # noqa: E402
from custom_pet import playing_records  # noqa: E402
from bench_animations import animations_root, custom_animation  # noqa: E402

CANVAS = "return !!document.querySelector('.pet-stage[data-pet-renderer=\"rife-frames\"] canvas.pet')"
# Actions that the director does not load ahead, each shown by a forced behaviour.
SWITCHES = (("eat", "eat"), ("drink", "drink"), ("play", "play"), ("petting", "happy"))
SIZE = os.environ.get("QUILLET_SWITCH_SIZE", "180x180")
KIND = os.environ.get("QUILLET_SWITCH_KIND", "clear")
ROUNDS = int(os.environ.get("QUILLET_SWITCH_ROUNDS", 2))
TICK = os.sysconf("SC_CLK_TCK")

SWITCH = """
const [state, done] = arguments;
const canvas = document.querySelector('canvas.pet');
const before = canvas.toDataURL();
let last = performance.now(), longest = 0, shownAt = 0;
const began = performance.now();
const step = () => {
  const now = performance.now();
  longest = Math.max(longest, now - last);
  last = now;
  if (!shownAt && canvas.toDataURL() !== before) shownAt = now;
  if (shownAt && now - shownAt > 500 || now - began > 20000) {
    done({ firstFrameMs: shownAt ? shownAt - began : null, longestPauseMs: longest });
    return;
  }
  requestAnimationFrame(step);
};
window.__quilletReceive({ event: 'pet-mode', payload: state });
requestAnimationFrame(step);
"""


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
    return total / TICK


def main():
    results = []
    animation = custom_animation(animations_root(), SIZE, KIND)
    with Standin(approve_qr=False, animations=animation) as service, Desktop(compositor=True) as desk:
        desk.env.update(service.env({}))
        driver = start(desk)
        try:
            shown_pet(desk)
            driver.in_page("/index.html")
            # The demo pet, which has a custom animation, is the one chosen last time.
            driver.run("localStorage.setItem('velinka-current-pet:device-default', 'pet-tuanzi')")
            service.approve()
            driver.wait_for(CANVAS, timeout=120)
            for _ in range(ROUNDS):
                for action, state in SWITCHES:
                    # Back to idle, and its frames on show again (a new start of the canvas
                    # player) before the switch, so the switch measures its own action only.
                    played = playing_records(desk)
                    driver.run("window.__quilletReceive({event: 'pet-mode', payload: 'idle'})")
                    driver.wait_for(CANVAS, timeout=30)
                    end = time.monotonic() + 10
                    while playing_records(desk) <= played and time.monotonic() < end:
                        time.sleep(0.2)
                    time.sleep(1)
                    pids = [pid for pid, _ in program_processes(desk)]
                    before = cpu_seconds(pids)
                    result = driver.run_async(SWITCH, state, timeout=30)
                    result["cpuSeconds"] = cpu_seconds(pids) - before
                    results.append(result)
                    print(f"  {action:8} first frame {result['firstFrameMs'] or float('nan'):7.0f} ms, "
                          f"longest pause {result['longestPauseMs']:6.0f} ms, CPU {result['cpuSeconds']:5.2f} s")
                    sys.stdout.flush()
        finally:
            stop(desk, driver)
    firsts = [r["firstFrameMs"] for r in results if r["firstFrameMs"] is not None]
    pauses = [r["longestPauseMs"] for r in results]
    cpus = [r["cpuSeconds"] for r in results]
    if firsts:
        print(f"switch to a 124-frame action ({SIZE}, {KIND}): first canvas frame median "
              f"{statistics.median(firsts):.0f} ms, longest pause median {statistics.median(pauses):.0f} ms "
              f"(max {max(pauses):.0f} ms), CPU of the change median {statistics.median(cpus):.2f} s")


if __name__ == "__main__":
    main()
