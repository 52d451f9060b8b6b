"""A throw-away desktop for one system test: Xvfb, openbox (and xcompmgr on request), a
session bus and XDG folders in a temporary directory."""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time


class TestFailure(AssertionError):
    pass


class TestSkipped(Exception):
    """A test that cannot check here (a tool or module is missing); the reason says what."""


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def skip(reason):
    raise TestSkipped(reason)


def wait_until(predicate, timeout=15, interval=0.1, what="condition"):
    deadline = time.time() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.time() > deadline:
            raise TestFailure(f"timed out waiting for {what}")
        time.sleep(interval)


WINDOW_MANAGER = ("openbox", "--sm-disable")

# Test displays start above those a desktop session uses.
FIRST_DISPLAY = 100
DISPLAY_ATTEMPTS = 50


def free_display(first):
    """The lowest display number from first on that no live X server holds: no lock file, or a
    lock file whose process has ended (the new server then replaces it), and no socket left by
    a server without a lock file."""
    number = first
    while True:
        lock = f"/tmp/.X{number}-lock"
        try:
            with open(lock) as f:
                pid = int(f.read().strip() or 0)
        except FileNotFoundError:
            if not os.path.exists(f"/tmp/.X11-unix/X{number}"):
                return number
        except (OSError, ValueError):
            pass  # unreadable or half written: another server is taking it
        else:
            if pid > 0 and not process_alive(pid):
                return number
        number += 1


def x_accepts(number):
    """The X server of the display answers a client's connection setup with success."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
            conn.settimeout(2)
            conn.connect(f"/tmp/.X11-unix/X{number}")
            # Byte order, protocol 11.0, no authorization (Xvfb asks for none).
            conn.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
            return conn.recv(1) == b"\x01"
    except OSError:
        return False


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def processes_in(folder):
    """(pid, name) of every process started with the environment of a desktop whose folder is
    folder or lies in it."""
    found = []
    marker = f"TEST_TMP={folder}".encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if any(v == marker or v.startswith(marker + b"/")
                       for v in f.read().split(b"\0")):
                    with open(f"/proc/{pid}/comm") as c:
                        found.append((int(pid), c.read().strip()))
        except OSError:
            pass
    return found


class Desktop:
    """parent: the folder to make the desktop's folder in (the system's temporary folder by
    default); window_manager: the command that manages the screen."""

    def __init__(self, compositor=False, parent=None, window_manager=WINDOW_MANAGER):
        self.tmp = tempfile.mkdtemp(prefix="quillet-system-", dir=parent)
        self.procs = []
        self.logs = []
        self.bus_pid = None
        # Whatever a step started goes when a later one fails: the caller's with block, which
        # would close the desktop, never begins.
        try:
            self._start_desktop(compositor, window_manager)
        except BaseException:
            self.close()
            self._remove_folder()
            raise

    def _start_desktop(self, compositor, window_manager):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND"))}
        for name in ("data", "cache", "config", "home", "runtime"):
            os.makedirs(os.path.join(self.tmp, name), exist_ok=True)
        os.chmod(os.path.join(self.tmp, "runtime"), 0o700)
        env.update(
            XDG_DATA_HOME=os.path.join(self.tmp, "data"),
            XDG_CACHE_HOME=os.path.join(self.tmp, "cache"),
            XDG_CONFIG_HOME=os.path.join(self.tmp, "config"),
            XDG_RUNTIME_DIR=os.path.join(self.tmp, "runtime"),
            HOME=os.path.join(self.tmp, "home"),
            NO_AT_BRIDGE="1",
            GDK_BACKEND="x11",
            TEST_TMP=self.tmp,
        )
        env.pop("GDK_SCALE", None)
        # A test desktop has no sound server: the JACK sink, next in line for a video's sound,
        # would wait for one and hold the page's web process, so it is not chosen.
        env["GST_PLUGIN_FEATURE_RANK"] = "jackaudiosink:NONE"
        self.env = env
        self._start_x()
        self.window_manager = self._start(list(window_manager), "openbox.log")
        if compositor:
            self._start(["xcompmgr"], "xcompmgr.log")
        # The bus's socket lies in this desktop's folder, so it goes with the folder however
        # the bus ends.
        bus = subprocess.run(
            ["dbus-daemon", "--session", "--fork", f"--address=unix:dir={self.tmp}",
             "--print-address=1", "--print-pid=1"],
            env=self.env, capture_output=True, text=True, check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        self.bus_pid = int(bus[1])
        # The window manager is up once it owns the screen's manager selection; one that ends
        # before is a failed start at once.
        wait_until(lambda: self.window_manager.poll() is not None or
                   "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.xprop_root(), 30,
                   what="the window manager")
        if self.window_manager.poll() is not None:
            with open(os.path.join(self.tmp, "openbox.log"), errors="replace") as f:
                log = f.read()[-2000:]
            raise TestFailure(f"the window manager ended with {self.window_manager.returncode}: {log}")

    def _start_x(self):
        # The server gets an explicit display number, so it takes that number's lock file,
        # which servers in other network namespaces see too. (Picking with -displayfd only
        # binds sockets, and abstract sockets are per namespace: every test would get :0 and
        # share its socket path and keymap files with the others.) The number is the lowest
        # free one by the lock files, as X servers choose; another server that takes it first
        # makes this one fail at once, and the next free number is tried. The server is ready
        # once it answers a client's connection setup: its lock file and socket come before it
        # accepts clients, and a client started in between cannot open the display. With
        # -noreset the server does not reset when that first client leaves.
        log = self._log("xvfb.log")
        number = FIRST_DISPLAY
        for _ in range(DISPLAY_ATTEMPTS):
            number = free_display(number)
            began = time.time()
            proc = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                 "-noreset"], env=self.env, stdout=log, stderr=log)
            self.procs.append(proc)
            wait_until(lambda: proc.poll() is not None or
                       (self._x_ready(number, proc, began) and x_accepts(number)), 30,
                       what="Xvfb")
            if proc.poll() is None:
                self.env["DISPLAY"] = f":{number}"
                return
            self.procs.remove(proc)  # the number was taken meanwhile
            number += 1
        raise TestFailure("Xvfb found no free display")

    @staticmethod
    def _x_ready(number, proc, began):
        """The server holds the display's lock and listens on its socket."""
        try:
            with open(f"/tmp/.X{number}-lock") as f:
                if int(f.read().strip() or 0) != proc.pid:
                    return False
            return os.stat(f"/tmp/.X11-unix/X{number}").st_ctime >= began - 1
        except (OSError, ValueError):
            return False

    def _log(self, name):
        log = open(os.path.join(self.tmp, name), "ab")
        self.logs.append(log)
        return log

    def _start(self, argv, log_name):
        log = self._log(log_name)
        proc = subprocess.Popen(argv, env=self.env, stdout=log, stderr=log)
        self.procs.append(proc)
        return proc

    def run(self, argv, timeout=30, env=None, **kw):
        return subprocess.run(argv, env=env or self.env, capture_output=True, text=True,
                              timeout=timeout, **kw)

    def start_program(self, binary, args=(), log_name="program.log"):
        return self._start([binary, *args], log_name)

    # X queries.
    def xprop_root(self):
        return self.run(["xprop", "-root"]).stdout

    def xprop(self, window, *names):
        return self.run(["xprop", "-id", str(window), *names]).stdout

    def program_windows(self):
        """Maps window roles (the window labels) to X window ids of the program's windows."""
        ids = self.run(["xdotool", "search", "--classname", "quillet"]).stdout.split()
        found = {}
        for wid in ids:
            match = re.search(r'WM_WINDOW_ROLE\(STRING\) = "([^"]*)"', self.xprop(wid, "WM_WINDOW_ROLE"))
            if match:
                found[match.group(1)] = int(wid)
        return found

    def map_state(self, window):
        match = re.search(r"Map State: (\w+)", self.run(["xwininfo", "-id", str(window)]).stdout)
        return match.group(1) if match else None

    def geometry(self, window):
        info = self.run(["xwininfo", "-id", str(window)]).stdout
        get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
        return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")

    def screenshot(self, path, window="root"):
        self.run(["import", "-window", str(window), path], timeout=30)
        return path

    def processes(self):
        """(pid, name) of every process started with this desktop's environment."""
        return processes_in(self.tmp)

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
        for proc in self.procs:
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        # Whatever is left of this desktop (the session bus, services it started, helpers).
        for pid, _ in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if self.bus_pid and process_alive(self.bus_pid):
            try:
                os.kill(self.bus_pid, signal.SIGKILL)
            except OSError:
                pass
        for log in self.logs:
            log.close()

    def _remove_folder(self):
        if not os.environ.get("QUILLET_KEEP_TEST_TMP"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        self._remove_folder()
