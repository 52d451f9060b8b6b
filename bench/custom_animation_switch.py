"""Switches the signed-in demo pet from its custom idle action to actions not yet loaded and
measures, in the page: the time from the switch until the canvas shows the new action, and the
longest gap between two display refreshes meanwhile (how long the pet's drawing stood still).
Prints figures; asserts nothing."""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
from harness import Desktop  # noqa: E402
from standin import Standin  # noqa: E402
from desktop import shown_pet, start, stop  # noqa: E402

CANVAS = "return !!document.querySelector('.pet-stage[data-pet-renderer=\"rife-frames\"] canvas.pet')"
# Actions that the director does not load ahead, each shown by a forced behaviour.
SWITCHES = (("eat", "eat"), ("drink", "drink"), ("play", "play"), ("petting", "happy"))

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


def main():
    results = []
    with Standin(approve_qr=False, animations=True) as service, Desktop(compositor=True) as desk:
        desk.env.update(service.env({}))
        driver = start(desk)
        try:
            shown_pet(desk)
            driver.in_page("/index.html")
            # The demo pet, which has a custom animation, is the one chosen last time.
            driver.run("localStorage.setItem('velinka-current-pet:device-default', 'pet-tuanzi')")
            service.approve()
            driver.wait_for(CANVAS, timeout=120)
            for action, state in SWITCHES:
                driver.run("window.__quilletReceive({event: 'pet-mode', payload: 'idle'})")
                driver.wait_for(CANVAS, timeout=30)
                result = driver.run_async(SWITCH, state, timeout=30)
                results.append(result)
                print(f"  {action:8} first frame {result['firstFrameMs'] or float('nan'):7.0f} ms, "
                      f"longest pause {result['longestPauseMs']:6.0f} ms")
        finally:
            stop(desk, driver)
    firsts = [r["firstFrameMs"] for r in results if r["firstFrameMs"] is not None]
    pauses = [r["longestPauseMs"] for r in results]
    if firsts:
        print(f"switch to a 124-frame action: first canvas frame median {statistics.median(firsts):.0f} ms, "
              f"longest pause median {statistics.median(pauses):.0f} ms (max {max(pauses):.0f} ms)")


if __name__ == "__main__":
    main()
