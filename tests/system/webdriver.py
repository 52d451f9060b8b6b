"""A small W3C WebDriver client for WebKitWebDriver (standard library only)."""
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Driver:
    """Starts WebKitWebDriver, which starts the program with the given arguments."""

    def __init__(self, binary, args=(), env=None, timeout=60):
        self.port = free_port()
        self.log = open(os.path.join(env.get("TEST_TMP", "/tmp"), "webdriver.log"), "ab") if env else subprocess.DEVNULL
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=env, stdout=self.log, stderr=self.log)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.time() + 10
        while True:
            try:
                self._request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": ["--automation", *args]}}}}
        self.started = time.time()
        value = self._request("POST", "/session", caps, timeout=timeout)
        self.session = value["sessionId"]
        self.handles = {}

    def _request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as reply:
                payload = json.loads(reply.read() or b"{}")
        except urllib.error.HTTPError as error:
            payload = json.loads(error.read() or b"{}")
            raise WebDriverError(f"{method} {path}: {payload.get('value')}") from None
        return payload.get("value")

    def cmd(self, method, path, body=None, timeout=60):
        return self._request(method, f"/session/{self.session}{path}", body, timeout)

    def window_handles(self):
        return self.cmd("GET", "/window/handles")

    def switch(self, handle):
        self.cmd("POST", "/window", {"handle": handle})

    def url(self):
        return self.cmd("GET", "/url")

    def find_pages(self, wanted, timeout=30):
        """Maps page paths ("/index.html") to window handles once all wanted pages are there."""
        deadline = time.time() + timeout
        while True:
            found = {}
            for handle in self.window_handles():
                try:
                    self.switch(handle)
                    url = self.url()
                except WebDriverError:
                    continue
                for page in wanted:
                    if url.endswith(page):
                        found[page] = handle
            if all(p in found for p in wanted):
                self.handles = {**self.handles, **found}
                return found
            if time.time() > deadline:
                raise WebDriverError(f"pages not found: {wanted}, have {found}")
            time.sleep(0.2)

    def in_page(self, page):
        self.switch(self.handles[page])

    def run(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args, timeout=30):
        """script gets its arguments and a done callback as the last argument."""
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)},
                        timeout=timeout + 5)

    def call(self, name, args=None):
        """A page call through the program's message handler; answers {"ok", "value"}."""
        return self.run_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.quillet.postMessage(JSON.stringify("
            "{cmd: arguments[0], args: arguments[1]})).then(r => done(typeof r === 'string' ? JSON.parse(r) : r),"
            " e => done({ok: false, value: 'rejected: ' + e}));",
            name, args if args is not None else {})

    def wait_for(self, script, *args, timeout=15):
        deadline = time.time() + timeout
        while True:
            value = self.run(script, *args)
            if value:
                return value
            if time.time() > deadline:
                raise WebDriverError(f"timed out waiting for: {script}")
            time.sleep(0.1)

    def quit(self):
        try:
            self._request("DELETE", f"/session/{self.session}", timeout=10)
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
