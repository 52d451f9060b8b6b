"""What the pet window costs while it is on screen, against the floor program (bench/pet_floor):
idle CPU, CPU during the state animations, CPU while the pet is hidden, and memory (PSS) of the
whole program, all on one virtual desktop with a compositor, in one run. Beside it, what WebKit
costs with one empty page (bench/webview_floor): the part of the figures no page can remove.

CPU is per-process CPU time (utime + stime from /proc) of the program and its WebKit helpers,
so other work on the machine does not count. Prints figures; asserts nothing.
Environment: QUILLET_BINARY, QUILLET_FLOOR, QUILLET_WEBVIEW_FLOOR, QUILLET_FRAMES (the cat frames folder),
QUILLET_BENCH_SECONDS (idle window, 60 by default), QUILLET_BENCH_ROUNDS (repeats, 2)."""
import contextlib
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
from harness import Desktop, wait_until  # noqa: E402
from webdriver import Driver  # noqa: E402
from test_desktop import dismiss_sign_in, pet_square, stop  # noqa: E402

BINARY = os.path.abspath(os.environ["QUILLET_BINARY"])
FLOOR = os.path.abspath(os.environ["QUILLET_FLOOR"])
WEBVIEW_FLOOR = os.path.abspath(os.environ["QUILLET_WEBVIEW_FLOOR"])
FRAMES = os.path.abspath(os.environ["QUILLET_FRAMES"])
SECONDS = float(os.environ.get("QUILLET_BENCH_SECONDS", 60))
ROUNDS = int(os.environ.get("QUILLET_BENCH_ROUNDS", 2))
TICK = os.sysconf("SC_CLK_TCK")
# One window of the idle measurement: the median of the windows leaves out the director's
# state animation, which starts once a minute.
WINDOW = 10
# The director's states with a CSS animation; each is held this long.
STATES = ("rest", "roam", "happy", "curious")
STATE_SECONDS = 5
SETTLE = float(os.environ.get("QUILLET_BENCH_SETTLE", 25))


def table():
    procs = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            procs[int(entry)] = (int(fields[1]), int(fields[11]) + int(fields[12]))
        except (OSError, IndexError):
            pass
    return procs


def tree(root):
    """root and all its descendants (the WebKit helpers run under the program)."""
    procs = table()
    members = {root}
    grew = True
    while grew:
        grew = False
        for pid, (ppid, _) in procs.items():
            if ppid in members and pid not in members:
                members.add(pid)
                grew = True
    return members


def cpu_ticks(pids):
    procs = table()
    return {pid: procs[pid][1] for pid in pids if pid in procs}


def cpu_percent(root, seconds):
    """Per-cent of one core used by root's process tree over the next `seconds`."""
    pids = tree(root)
    before = cpu_ticks(pids)
    began = time.monotonic()
    time.sleep(seconds)
    after = cpu_ticks(pids)
    spent = sum(after[p] - before[p] for p in after if p in before)
    return spent / TICK / (time.monotonic() - began) * 100


def idle_percent(root):
    windows = [cpu_percent(root, WINDOW) for _ in range(max(1, round(SECONDS / WINDOW)))]
    return statistics.median(windows), statistics.mean(windows)


def pss_mib(root):
    total = 0
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
    return total / 1024


@contextlib.contextmanager
def shown_window(desk, binary, args, title, settle):
    """A reference program started on desk, once its window titled `title` shows; ended after."""
    proc = desk.start_program(binary, args, f"{os.path.basename(binary)}.log")
    wait_until(lambda: desk.run(["xdotool", "search", "--onlyvisible", "--name", title]).stdout,
               what=f"the {title} window")
    time.sleep(settle)
    try:
        yield proc
    finally:
        proc.terminate()
        proc.wait(10)


def floor_figures(desk):
    figures = {}
    with shown_window(desk, FLOOR, [FRAMES], "pet floor", 2) as proc:
        figures["idle"] = idle_percent(proc.pid)
        figures["pss"] = pss_mib(proc.pid)
    with shown_window(desk, FLOOR, [FRAMES, "--animate"], "pet floor", 2) as proc:
        figures["animation"] = cpu_percent(proc.pid, STATE_SECONDS * len(STATES))
    return figures


def webview_floor_figures(desk):
    with shown_window(desk, WEBVIEW_FLOOR, [], "webview floor", 5) as proc:
        return {"pss": pss_mib(proc.pid), "processes": len(tree(proc.pid)),
                "idle": cpu_percent(proc.pid, WINDOW)}


def program_root(desk):
    name = os.path.basename(BINARY)[:15]
    return wait_until(lambda: next((pid for pid, comm in desk.processes() if comm == name), None),
                      what="the program")


def pet_mode(driver, state):
    driver.run("window.__quilletReceive({event: 'pet-mode', payload: arguments[0]});", state)


def shown_pet(desk):
    pet = wait_until(lambda: desk.program_windows().get("main"), 30, what="the pet window")
    wait_until(lambda: desk.map_state(pet) == "IsViewable", 30, what="the pet shown")
    wait_until(lambda: len(desk.program_windows()) >= 3, 30, what="the three windows")
    # Start-up work ends late: software GL compiles its shaders over the first 20 s or so.
    time.sleep(SETTLE)
    return pet


def close_sign_in_by_pointer(desk, pet, close_at):
    """Clicks the sign-in panel's close button, as a user would, at its place in the window."""
    x, y = close_at
    desk.run(["xdotool", "mousemove", "--window", str(pet), str(x), str(y), "click", "1"])
    pet_square(desk, pet)
    time.sleep(2)


def idle_program_figures(desk, close_at):
    """Memory and idle CPU of the program as a user starts it and closes the sign-in panel of
    the signed-out start (no automation: WebDriver adds a browsing context of its own)."""
    proc = desk.start_program(BINARY)
    close_sign_in_by_pointer(desk, shown_pet(desk), close_at)
    figures = {"pss": pss_mib(proc.pid), "processes": len(tree(proc.pid))}
    figures["idle"] = idle_percent(proc.pid)
    proc.terminate()
    proc.wait(10)
    wait_until(lambda: not [p for p, comm in desk.processes() if comm.startswith("WebKit")
                            and comm != "WebKitWebDriver"], 15, what="the helpers to end")
    return figures


def driven_program_figures(desk):
    """CPU during the state animations and while the pet is minimised, driven through WebDriver;
    also where the sign-in panel's close button is."""
    driver = Driver(BINARY, env=desk.env)
    try:
        driver.find_pages(["/index.html"])
        driver.in_page("/index.html")
        driver.wait_for("return document.readyState === 'complete'")
        root = program_root(desk)
        pet = shown_pet(desk)
        # The signed-out start opens the sign-in panel: note where its close button is, close it.
        driver.wait_for("return !!document.querySelector('.login-close')")
        figures = {"close_at": driver.run(
            "const r = document.querySelector('.login-close').getBoundingClientRect();"
            "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];")}
        dismiss_sign_in(driver)
        pet_square(desk, pet)
        time.sleep(2)
        states = {}
        for state in STATES:
            pet_mode(driver, state)
            states[state] = cpu_percent(root, STATE_SECONDS)
        pet_mode(driver, "idle")
        figures["states"] = states
        figures["animation"] = statistics.mean(states.values())
        time.sleep(2)
        desk.run(["xdotool", "windowminimize", "--sync", str(pet)])
        time.sleep(2)
        figures["hidden"] = cpu_percent(root, WINDOW)
        return figures
    finally:
        # The next start must not find this instance still running.
        stop(desk, driver)


def ratio(value, floor):
    return f"{value / floor:.0f}x" if floor > 0 else "n/a"


def main():
    for round_number in range(1, ROUNDS + 1):
        with Desktop(compositor=True) as desk:
            floor = floor_figures(desk)
            webview = webview_floor_figures(desk)
            program = driven_program_figures(desk)
            program.update(idle_program_figures(desk, program["close_at"]))
        idle, idle_mean = program["idle"]
        floor_idle, floor_idle_mean = floor["idle"]
        print(f"round {round_number} (Xvfb + openbox + xcompmgr; % of one core, per-process CPU time)")
        print(f"  floor (GTK + cairo, pre-drawn shadow): idle {floor_idle:.2f} % (mean {floor_idle_mean:.2f}), "
              f"animating {floor['animation']:.2f} %, PSS {floor['pss']:.0f} MiB")
        print(f"  one web view, empty page ({webview['processes']} processes): idle {webview['idle']:.2f} %, "
              f"PSS {webview['pss']:.0f} MiB")
        print(f"  program, idle pet: {idle:.2f} % (median of {WINDOW} s windows over {SECONDS:.0f} s; "
              f"mean {idle_mean:.2f}) = {ratio(idle, floor_idle)} the floor")
        states = ", ".join(f"{name} {value:.1f}" for name, value in program["states"].items())
        print(f"  program, state animations: {states} %; mean {program['animation']:.1f} % "
              f"= {ratio(program['animation'], floor['animation'])} the floor")
        print(f"  program, pet minimised: {program['hidden']:.2f} %")
        print(f"  program PSS, three windows loaded ({program['processes']} processes): "
              f"{program['pss']:.0f} MiB = {program['pss'] / floor['pss']:.1f}x the floor, "
              f"{program['pss'] - webview['pss']:.0f} MiB above the empty web view")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
