"""What the pet window costs while it is on screen, against the floor program (bench/pet_floor):
idle CPU, CPU during the state animations, CPU while the pet is hidden, and memory (PSS) of the
whole program, all on one virtual desktop with a compositor, in one run. Beside it, what WebKit
costs with one empty page (bench/webview_floor) and with the reference pages of our own that draw
the same frames the cheapest clean way (bench/pet_reference.html): the built-in cat in one <img>,
custom frames on a 24 fps canvas, both pre-rendered with their shadow.

The cases: the built-in cat (signed out), and the signed-in demo pet of the stand-in with its
custom animation on show, drawn by tools/art/make_custom_animation.py as the service makes them:
124 different pictures per action, with 180 x 180 frames and with 512 x 512 frames, each with the
pet on a clear background and fully opaque; and the 24 poses of the demo art at 180 x 180. The
custom frames of the reference canvas page are the idle action of the clear 180 x 180 animation.

CPU is per-process CPU time (utime + stime from /proc) of the program and its WebKit helpers,
so other work on the machine does not count. Prints figures; asserts nothing.
Environment: QUILLET_BINARY, QUILLET_STANDIN, QUILLET_FLOOR, QUILLET_WEBVIEW_FLOOR, QUILLET_REFERENCE
(the reference page), QUILLET_FRAMES (the cat frames folder), QUILLET_ANIMATIONS (where the custom
animations are drawn and kept), QUILLET_BENCH_SECONDS (idle window, 60 by default),
QUILLET_BENCH_OWN_STATES (how long a start of the program is left to the director's own states
while its idle CPU and highest PSS are taken, 120 s by default),
QUILLET_BENCH_ROUNDS (repeats, 2), QUILLET_BENCH_CASES (which of "builtin", "custom", "large",
"opaque", "opaque-large" and "poses" to measure; all by default)."""
import contextlib
import glob
import os
import pathlib
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
from harness import Desktop, TestFailure, wait_until  # noqa: E402
from standin import Standin  # noqa: E402
from webdriver import Driver  # noqa: E402
from desktop import dismiss_sign_in, pet_square, program_processes, start  # noqa: E402
from desktop import stop as stop_driven  # noqa: E402
from custom_pet import playing_records, sign_in_with_the_custom_pet  # noqa: E402
from bench_animations import custom_animation, unpacked_action  # noqa: E402

BINARY = os.path.abspath(os.environ["QUILLET_BINARY"])
FLOOR = os.path.abspath(os.environ["QUILLET_FLOOR"])
WEBVIEW_FLOOR = os.path.abspath(os.environ["QUILLET_WEBVIEW_FLOOR"])
FRAMES = os.path.abspath(os.environ["QUILLET_FRAMES"])
REFERENCE = os.path.abspath(os.environ["QUILLET_REFERENCE"])
ANIMATIONS = os.path.abspath(os.environ["QUILLET_ANIMATIONS"])
CUSTOM_SIZE, LARGE_SIZE = "180x180", "512x512"
# case -> (frame size, kind of animation, whether the state animations are driven too)
CUSTOM_CASES = {
    "custom": (CUSTOM_SIZE, "clear", True),
    "large": (LARGE_SIZE, "clear", False),
    "opaque": (CUSTOM_SIZE, "opaque", False),
    "opaque-large": (LARGE_SIZE, "opaque", False),
    "poses": (CUSTOM_SIZE, "poses", False),
}
CASE_LABELS = {
    "custom": f"custom pet, {CUSTOM_SIZE} frames, clear",
    "large": f"custom pet, {LARGE_SIZE} frames, clear",
    "opaque": f"custom pet, {CUSTOM_SIZE} frames, opaque",
    "opaque-large": f"custom pet, {LARGE_SIZE} frames, opaque",
    "poses": f"custom pet, {CUSTOM_SIZE}, 24 poses repeated",
}
CASES = os.environ.get("QUILLET_BENCH_CASES", " ".join(["builtin", *CUSTOM_CASES])).split()
SECONDS = float(os.environ.get("QUILLET_BENCH_SECONDS", 60))
OWN_STATES = float(os.environ.get("QUILLET_BENCH_OWN_STATES", 120))
ROUNDS = int(os.environ.get("QUILLET_BENCH_ROUNDS", 2))
TICK = os.sysconf("SC_CLK_TCK")
# One window of the idle measurement: the median of the windows leaves out the director's
# state animation, which starts once a minute.
WINDOW = 10
# The director's states with a CSS animation; each is held this long.
STATES = ("rest", "roam", "happy", "curious")
STATE_SECONDS = 5
SETTLE = float(os.environ.get("QUILLET_BENCH_SETTLE", 25))


def stop(desk, driver):
    """Ends the driven program; on a loaded machine its helpers may take longer than the tests wait."""
    try:
        stop_driven(desk, driver)
    except TestFailure:
        wait_until(lambda: not program_processes(desk), 60, what="the program and its helpers to end")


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


def own_states(root):
    """A start of the program left to the director's own states for OWN_STATES seconds: the
    median and mean CPU of its windows (the median leaves out the picks' state animations) and
    PSS sampled after every window, with its highest."""
    windows, samples = [], []
    for _ in range(max(1, round(OWN_STATES / WINDOW))):
        windows.append(cpu_percent(root, WINDOW))
        samples.append(pss_mib(root))
    return {"idle": (statistics.median(windows), statistics.mean(windows)),
            "pss_max": max(samples), "pss_last": samples[-1]}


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
    with shown_window(desk, FLOOR, [FRAMES, "--shadowed"], "pet floor", 2) as proc:
        figures["idle"] = idle_percent(proc.pid)
        figures["pss"] = pss_mib(proc.pid)
    with shown_window(desk, FLOOR, [FRAMES, "--shadowed", "--animate"], "pet floor", 2) as proc:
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
    """Clicks the sign-in panel's close button, as a user would, at its place in the window, once
    the panel has widened the window; the pet must then stay alone in its square."""
    x, y = close_at
    wait_until(lambda: (g := desk.geometry(pet)) and g[2] > 280, 30, what="the sign-in panel")
    desk.run(["xdotool", "mousemove", "--window", str(pet), str(x), str(y), "click", "1"])
    pet_square(desk, pet)
    time.sleep(2)
    if desk.geometry(pet)[2:] != (280, 280):
        raise RuntimeError(f"the pet window is {desk.geometry(pet)} after the sign-in panel closed")


def idle_program_figures(desk, close_at):
    """Memory and idle CPU of the program as a user starts it and closes the sign-in panel of
    the signed-out start (no automation: WebDriver adds a browsing context of its own)."""
    proc = desk.start_program(BINARY)
    close_sign_in_by_pointer(desk, shown_pet(desk), close_at)
    figures = {"pss": pss_mib(proc.pid), "processes": len(tree(proc.pid))}
    figures.update(own_states(proc.pid))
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


def reference_figures(desk, page_query):
    """Idle CPU and PSS of the reference page drawing the frames as the query says."""
    uri = pathlib.Path(REFERENCE).as_uri() + "?" + page_query
    with shown_window(desk, WEBVIEW_FLOOR, [uri], "webview floor", 8) as proc:
        return {"idle": idle_percent(proc.pid), "pss": pss_mib(proc.pid)}


def frames_query(folder, mode, digits):
    count = len(glob.glob(os.path.join(folder, "*.png")))
    return f"frames={pathlib.Path(folder).as_uri()}&count={count}&digits={digits}&mode={mode}"


def custom_program_figures(animation, with_states):
    """The signed-in demo pet with its custom animation of `size` frames: signed in and the pet
    chosen through WebDriver (then the state animations, each shown twice: the first time loads
    its action's frames), and idle CPU and PSS of a start without automation, which restores
    the session and the installed animation."""
    figures = {}
    with Standin(approve_qr=False, animations=animation) as service, \
            Desktop(compositor=True) as desk:
        desk.env.update(service.env({}))
        driver = start(desk)
        try:
            pet = shown_pet(desk)
            sign_in_with_the_custom_pet(driver, service, timeout=180)
            pet_square(desk, pet)
            if with_states:
                root = program_root(desk)
                for key in ("states_first", "states"):
                    states = {}
                    for state in STATES:
                        pet_mode(driver, state)
                        states[state] = cpu_percent(root, STATE_SECONDS)
                    figures[key] = states
                pet_mode(driver, "idle")
        finally:
            stop(desk, driver)
        before = playing_records(desk)
        proc = desk.start_program(BINARY)
        pet = shown_pet(desk)
        pet_square(desk, pet)
        wait_until(lambda: playing_records(desk) > before, 60, what="the custom animation on show")
        figures["pss"] = pss_mib(proc.pid)
        figures.update(own_states(proc.pid))
        figures["processes"] = len(tree(proc.pid))
        proc.terminate()
        proc.wait(10)
    return figures


def ratio(value, floor):
    return f"{value / floor:.0f}x" if floor > 0 else "n/a"


def times(value, reference):
    return f"{value / reference:.2f}x" if reference > 0 else "n/a"


def table_of(program, customs, ref_canvas):
    """The round's summary: highest PSS over the program's own states against the built-in cat,
    and idle CPU against the 24 fps reference page."""
    rows = []
    cat = program["pss_max"] if program else None
    if program:
        rows.append(("built-in cat", f"{cat:.0f} MiB", "", f"{program['idle'][0]:.1f} %", ""))
    for case, figures in customs.items():
        idle = figures["idle"][0]
        rows.append((CASE_LABELS[case], f"{figures['pss_max']:.0f} MiB",
                     f"{figures['pss_max'] - cat:+.0f} MiB" if cat is not None else "",
                     f"{idle:.1f} % / {ref_canvas:.1f} %", times(idle, ref_canvas)))
    head = ("", "PSS (highest)", "against the cat", "idle CPU / 24 fps reference", "")
    widths = [max(len(row[i]) for row in [head, *rows]) for i in range(len(head))]
    for row in [head, *rows]:
        print("  | " + " | ".join(cell.ljust(width) for cell, width in zip(row, widths)) + " |")


def main():
    root = ANIMATIONS
    os.makedirs(root, exist_ok=True)
    custom_frames = unpacked_action(custom_animation(root, CUSTOM_SIZE, "clear"))
    animations = {case: custom_animation(root, size, kind)
                  for case, (size, kind, _) in CUSTOM_CASES.items() if case in CASES}
    for round_number in range(1, ROUNDS + 1):
        with Desktop(compositor=True) as desk:
            floor = floor_figures(desk)
            with shown_window(desk, FLOOR, [custom_frames, "--step", "42"], "pet floor", 2) as proc:
                floor["custom"] = idle_percent(proc.pid)
            webview = webview_floor_figures(desk)
            reference = {"image": reference_figures(desk, frames_query(FRAMES, "image", 3) + "&step=152&shadow=0"),
                         "canvas": reference_figures(desk, frames_query(custom_frames, "canvas", 4))}
            program = None
            if "builtin" in CASES:
                program = driven_program_figures(desk)
                program.update(idle_program_figures(desk, program["close_at"]))
        customs = {case: custom_program_figures(animation, CUSTOM_CASES[case][2])
                   for case, animation in animations.items()}
        custom = customs.get("custom")
        floor_idle, floor_idle_mean = floor["idle"]
        floor_custom = floor["custom"][0]
        ref_image, ref_canvas = reference["image"]["idle"][0], reference["canvas"]["idle"][0]
        print(f"round {round_number} (Xvfb + openbox + xcompmgr; % of one core, per-process CPU time; "
              f"idle figures are medians of {WINDOW} s windows over {SECONDS:.0f} s, "
              f"the program's over {OWN_STATES:.0f} s of its own states)")
        print(f"  floor (GTK + cairo, pre-drawn shadow): cat every 152 ms {floor_idle:.2f} % (mean {floor_idle_mean:.2f}), "
              f"custom frames at 24 fps {floor_custom:.2f} %, animating {floor['animation']:.2f} %, "
              f"PSS {floor['pss']:.0f} MiB")
        print(f"  one web view, empty page ({webview['processes']} processes): idle {webview['idle']:.2f} %, "
              f"PSS {webview['pss']:.0f} MiB")
        print(f"  reference page, cat in one <img> every 152 ms: {ref_image:.2f} %, PSS {reference['image']['pss']:.0f} MiB; "
              f"custom frames on a 24 fps canvas: {ref_canvas:.2f} %, PSS {reference['canvas']['pss']:.0f} MiB")
        if program:
            idle, idle_mean = program["idle"]
            print(f"  program, built-in cat idle: {idle:.2f} % (mean {idle_mean:.2f}) = {times(idle, ref_image)} its reference, "
                  f"{ratio(idle, floor_idle)} the floor")
            states = ", ".join(f"{name} {value:.1f}" for name, value in program["states"].items())
            print(f"  program, built-in state animations: {states} %; mean {program['animation']:.1f} % "
                  f"= {ratio(program['animation'], floor['animation'])} the floor")
            print(f"  program, pet minimised: {program['hidden']:.2f} %")
            print(f"  program PSS, built-in cat, three windows loaded ({program['processes']} processes): "
                  f"{program['pss']:.0f} MiB = {program['pss'] / floor['pss']:.1f}x the floor, "
                  f"{program['pss'] - webview['pss']:.0f} MiB above the empty web view; "
                  f"highest over its own states {program['pss_max']:.0f} MiB")
        if custom:
            for key, label in (("states_first", "first shown (frames loaded)"), ("states", "shown again")):
                values = custom[key]
                mean = statistics.mean(values.values())
                states = ", ".join(f"{name} {value:.1f}" for name, value in values.items())
                versus = f" = {times(mean, program['animation'])} the built-in cat's" if program else ""
                print(f"  program, {CASE_LABELS['custom']}, state animations, {label}: {states} %; "
                      f"mean {mean:.1f} %{versus}")
        for case, figures in customs.items():
            idle, idle_mean = figures["idle"]
            print(f"  program, {CASE_LABELS[case]} ({figures['processes']} processes): idle {idle:.2f} % "
                  f"(mean {idle_mean:.2f}) = {times(idle, ref_canvas)} its reference, "
                  f"{ratio(idle, floor_custom)} the floor; PSS {figures['pss']:.0f} MiB once shown, "
                  f"highest over its own states {figures['pss_max']:.0f} MiB, {figures['pss_last']:.0f} MiB at the end")
        table_of(program, customs, ref_canvas)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
