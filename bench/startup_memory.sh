#!/bin/sh
# Start-up time, idle memory and CPU, and page-call round trips of the built program, on a
# throw-away X display (Xvfb + openbox). Prints figures; asserts nothing.
# Usage: bench/startup_memory.sh [build folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
inside=""
if [ "${1:-}" = "--inside" ]; then
    inside=yes
    shift
fi
build=${1:-$here/../build}
binary=${QUILLET_BINARY:-$build/quillet}
if [ ! -x "$binary" ]; then
    echo "startup_memory: $binary is not built" >&2
    exit 1
fi
run() {
    QUILLET_BINARY="$binary" PYTHONPATH="$here/../tests/system" python3 - <<'PY'
import os, statistics, time
from harness import Desktop, wait_until
from webdriver import Driver

binary = os.path.abspath(os.environ["QUILLET_BINARY"])
HELPERS = ("WebKitWebProces", "WebKitNetworkPr", "WebKitGPUProces")
TICK = os.sysconf("SC_CLK_TCK")


def boot_time():
    with open("/proc/stat") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("btime"))


def stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is the state (field 3): utime is field 14, stime 15, starttime 22.
    return {"ppid": int(fields[1]), "cpu": int(fields[11]) + int(fields[12]), "start": int(fields[19])}


def family(desk, name):
    """The program's pid and the pids of its WebKit helpers."""
    procs = desk.processes()
    root = next(pid for pid, comm in procs if comm == name)
    return root, [root] + [pid for pid, comm in procs if comm in HELPERS]


def memory(pids):
    pss = rss = 0
    for pid in pids:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, value = line.split(":", 1)
                if key == "Pss":
                    pss += int(value.split()[0])
                elif key == "Rss":
                    rss += int(value.split()[0])
    return pss / 1024, rss / 1024


name = os.path.basename(binary)[:15]
with Desktop() as desk:
    # Idle figures: the program as a user starts it, the three windows created.
    desk.start_program(binary)
    wait_until(lambda: len(desk.program_windows()) >= 3, 30, what="the windows")
    time.sleep(8)
    root, pids = family(desk, name)
    pss, rss = memory(pids)
    before = {pid: stat(pid)["cpu"] for pid in pids}
    time.sleep(10)
    cpu = sum(stat(pid)["cpu"] - before[pid] for pid in pids if os.path.exists(f"/proc/{pid}"))
    print(f"idle, three windows: {len(pids)} processes, PSS {pss:.0f} MiB, RSS {rss:.0f} MiB")
    print(f"idle CPU over 10 s: {cpu / TICK:.2f} s of CPU ({cpu / TICK / 10 * 100:.1f} % of one core)")

with Desktop() as desk:
    driver = Driver(binary, env=desk.env)
    try:
        answered = None
        handles = driver.find_pages(["/index.html"])
        driver.in_page("/index.html")
        while not answered:
            reply = driver.call("app.version")
            if reply.get("ok"):
                answered = time.time()
        root, _ = family(desk, name)
        started = boot_time() + stat(root)["start"] / TICK
        loaded = driver.run("const t = performance.getEntriesByType('navigation')[0];"
                            "return performance.timeOrigin + t.loadEventEnd") / 1000
        print(f"start-up: process start to the pet page loaded: {(loaded - started) * 1000:.0f} ms")
        print(f"start-up: process start to the first page call answered (through WebDriver): "
              f"{(answered - started) * 1000:.0f} ms")
        times = driver.run_async(
            "const done = arguments[0]; const times = [];"
            "(async () => { for (let i = 0; i < 1000; i++) { const t = performance.now();"
            " await window.webkit.messageHandlers.quillet.postMessage("
            "JSON.stringify({cmd: 'app.version', args: {}}));"
            " times.push(performance.now() - t); } done(times); })();", timeout=120)
        times.sort()
        print(f"page call round trip (app.version, 1000 calls): mean {statistics.mean(times):.3f} ms, "
              f"p99 {times[int(len(times) * 0.99) - 1]:.3f} ms")
    finally:
        driver.quit()
PY
}
# The program's fixed loopback ports: measure in a network namespace of our own when allowed.
if [ -z "$inside" ] && unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec sh "$0" --inside "$1"' "$here/startup_memory.sh" "$build"
fi
run
