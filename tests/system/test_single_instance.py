"""System tests of the single-instance port on the real program: connections that are no second
start (empty ones, a web page's requests) change nothing and keep no command waiting, a flood of
"show" brings the pet forward once, and a second start still does.

Usage: test_single_instance.py [test names...]   (QUILLET_BINARY names the program)
"""
import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import TestFailure, check, wait_until  # noqa: E402
from desktop import running_pet, start_again  # noqa: E402
from desktop import main as run_tests  # noqa: E402

PORT = 47843
WEB_REQUEST = (b"GET / HTTP/1.1\r\nHost: 127.0.0.1:47843\r\nOrigin: https://site.example\r\n"
               b"Accept: */*\r\n\r\n")


class FocusRequests:
    """Records the requests to make a window the active one (_NET_ACTIVE_WINDOW messages to the
    root window, which a program sends to be brought forward) while it runs."""

    def __init__(self, desk):
        self.path = os.path.join(desk.tmp, f"xev-{time.time_ns()}.log")
        self.out = open(self.path, "wb")
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                     env=desk.env, stdout=self.out, stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # xev has selected its events

    def for_window(self, window):
        with open(self.path, errors="replace") as f:
            text = f.read()
        found = re.findall(r"ClientMessage event, .*?window (0x[0-9a-f]+),\s+message_type \S+ "
                           r"\(_NET_ACTIVE_WINDOW\)", text, re.S)
        return sum(1 for w in found if int(w, 16) == window)

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.out.close()


def active_window(desk):
    return desk.run(["xdotool", "getactivewindow"]).stdout.strip()


def other_window(desk):
    """Another program's window, made the active one, as the user's own work would be."""
    desk._start(["xmessage", "-geometry", "+40+40", "the user's other window"], "xmessage.log")
    window = wait_until(lambda: desk.run(["xdotool", "search", "--onlyvisible", "--class",
                                          "Xmessage"]).stdout.split(), what="the other window")[0]
    desk.run(["xdotool", "windowactivate", "--sync", window])
    wait_until(lambda: active_window(desk) == window, what="the other window active")
    return window


def connect(payload=b""):
    with socket.create_connection(("127.0.0.1", PORT), timeout=5) as s:
        if payload:
            try:
                s.sendall(payload)
            except OSError:
                pass  # the program closed on the first bytes that were no "show"


def flood(count, payload, threads=4):
    """count connections from several threads at once, each sending payload and closing."""
    def send(n):
        for _ in range(n):
            connect(payload)
    workers = [threading.Thread(target=send, args=(count // threads,)) for _ in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


def command_pause(driver, during):
    """The longest a command waited for its answer while during() ran on another thread."""
    worker = threading.Thread(target=during)
    worker.start()
    longest = 0.0
    while worker.is_alive():
        began = time.time()
        answer = driver.call("app.version")
        check(answer.get("ok"), f"app.version gave {answer}")
        longest = max(longest, time.time() - began)
    worker.join()
    return longest


def test_connections_that_are_no_second_start_change_nothing():
    with running_pet() as (desk, driver, pet):
        other = other_window(desk)
        requests = FocusRequests(desk)
        try:
            began = time.time()
            pause = command_pause(driver, lambda: (flood(3000, b""), flood(300, WEB_REQUEST)))
            print(f"  3,000 empty connections and 300 web requests in {time.time() - began:.1f} s;"
                  f" the longest command {pause:.2f} s")
            time.sleep(1.5)  # what a connection would have asked for has reached the screen
            check(requests.for_window(pet) == 0,
                  f"the pet asked for the focus {requests.for_window(pet)} times")
            check(active_window(desk) == other, "the other window lost the focus")
            check(pause < 2, f"a command waited {pause:.1f} s during the flood")

            # A hidden pet stays hidden.
            desk.run(["xdotool", "windowactivate", "--sync", str(pet)])
            desk.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
            wait_until(lambda: desk.map_state(pet) == "IsUnMapped", what="the pet hidden")
            flood(1000, b"")
            flood(100, WEB_REQUEST)
            time.sleep(1.5)
            check(desk.map_state(pet) == "IsUnMapped", "an empty connection showed the pet")

            # A second start still brings it back.
            check(start_again(desk).returncode == 0, "the second start failed")
            wait_until(lambda: desk.map_state(pet) == "IsViewable", what="the pet shown again")
            wait_until(lambda: active_window(desk) == str(pet), what="the pet focused")
        finally:
            requests.close()


def test_a_flood_of_show_brings_the_pet_forward_once():
    with running_pet() as (desk, driver, pet):
        other = other_window(desk)
        requests = FocusRequests(desk)
        try:
            # Fewer than the program's backlog, so that none waits for a retry of its
            # connection should the program be kept from accepting for a moment.
            began = time.time()
            flood(120, b"show")
            took = time.time() - began
            print(f"  120 connections that send \"show\" in {took:.2f} s")
            check(took < 1, "the flood outlasted the program's interval between shows")
            wait_until(lambda: active_window(desk) == str(pet), what="the pet brought forward")
            time.sleep(1.5)
            check(requests.for_window(pet) == 1,
                  f"the pet asked for the focus {requests.for_window(pet)} times")

            # The user goes back to the other window; a second start brings the pet forward.
            desk.run(["xdotool", "windowactivate", "--sync", other])
            wait_until(lambda: active_window(desk) == other, what="the other window active")
            second = start_again(desk)
            check(second.returncode == 0, f"the second start ended with {second.returncode}")
            wait_until(lambda: active_window(desk) == str(pet), what="the pet focused again")
            check(requests.for_window(pet) == 2,
                  f"the pet asked for the focus {requests.for_window(pet)} times in all")
        finally:
            requests.close()


TESTS = {n: f for n, f in globals().items()
         if n.startswith("test_") and callable(f) and f.__module__ == __name__}


def main(names):
    return run_tests(names, TESTS)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
