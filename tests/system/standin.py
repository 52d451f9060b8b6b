"""The local stand-in of the cloud services, run as a child process for the system tests."""
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import urllib.error
import urllib.request

from harness import wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "../../build")
STANDIN = os.environ.get("QUILLET_STANDIN", os.path.join(BUILD, "quillet-standin"))
ART = os.path.join(HERE, "../../tools/art/make_custom_animation.py")


def demo_animation():
    """The folder of the demo pet's custom animation bundles, drawn once and kept in build/."""
    folder = os.path.join(BUILD, "standin-animation")
    if not os.path.exists(os.path.join(folder, "version")):
        fresh = folder + ".new"
        shutil.rmtree(fresh, ignore_errors=True)
        subprocess.run(["python3", ART, "--out", fresh], check=True, capture_output=True)
        shutil.rmtree(folder, ignore_errors=True)
        os.rename(fresh, folder)
    return folder


class Standin:
    """Starts the stand-in over TLS with a certificate made for the run; env() aims the program
    at it. With approve_qr every QR sign-in is approved at its first poll; args are further
    options of the stand-in."""

    def __init__(self, approve_qr=True, animations=False, args=()):
        self.tmp = tempfile.mkdtemp(prefix="quillet-standin-")
        argv = [STANDIN, "--tls-dir", self.tmp, *args]
        if approve_qr:
            argv.append("--approve-qr")
        if animations:
            argv += ["--animations", demo_animation()]
        self.log = open(os.path.join(self.tmp, "requests.log"), "w")
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, text=True)
        lines = {}
        while "connect-to" not in lines:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("the stand-in did not start: " + open(self.log.name).read()[-2000:])
            key, _, value = line.strip().partition(" ")
            lines[key] = value
        self.base = lines["listening"]
        self.ca_file = lines["ca-file"]
        self.connect_to = lines["connect-to"]
        self._tls = ssl.create_default_context(cafile=self.ca_file)

    def env(self, base):
        """base with the program aimed at the stand-in (the service hosts lead to it too)."""
        return dict(base, DESKTOP_PET_AI_SERVER_URL=self.base, QUILLET_CA_FILE=self.ca_file,
                    QUILLET_CONNECT_TO=self.connect_to)

    def tell(self, line):
        """A command on the stand-in's standard input; answers its one-line reply."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def approve(self, timeout=30):
        """Approves the latest QR sign-in session, as the phone would, once one is pending."""
        wait_until(lambda: self.tell("approve") == "approved", timeout, interval=0.5,
                   what="a QR session to approve")

    def control(self, path, body=None):
        """A control route: GET without a body, POST with one; answers the JSON reply, also of
        an HTTP error."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data,
                                         method="POST" if data is not None else "GET",
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, context=self._tls, timeout=10) as reply:
                return json.loads(reply.read() or b"null")
        except urllib.error.HTTPError as error:
            return json.loads(error.read() or b"null")

    def get(self, path):
        return self.control(path)

    def script(self, route, reply, times=1):
        """Answers the next request(s) of route ("METHOD /pattern") with reply (see standin.hpp)."""
        for _ in range(times):
            self.control("/__standin/script", {"route": route, "reply": reply})

    def requests(self):
        return self.control("/__standin/requests")

    def routes(self):
        return [r["route"] for r in self.requests()]

    def requests_to(self, route):
        return [r for r in self.requests() if r["route"] == route]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
