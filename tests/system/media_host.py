"""The built-in media host inside a test's own mount namespace: the host names the loopback
address and a test CA joins the system's certificate store, so the program, its HTTP client and
the webview verify TLS as always. Needs root (or the namespaces' capabilities)."""
import contextlib
import os
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import TestFailure  # noqa: E402
from desktop import BINARY  # noqa: E402
from desktop import main as run_tests  # noqa: E402

BUILD = os.path.dirname(os.path.abspath(BINARY))
MAP_MEDIA_HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "../../tools/standin/map_media_host.sh")


def media_host():
    """The host of the build's media service address."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("QUILLET_MEDIA_BASE_URL:"):
                host = urllib.parse.urlsplit(line.split("=", 1)[1].strip()).hostname
                if host:
                    return host
    raise TestFailure("the build names no media service address")


@contextlib.contextmanager
def media_host_here(tmp, ca_file):
    """The media host names the loopback address for every process of this namespace, the
    webview's included, with the CA file trusted as part of the system's store."""
    mapped = subprocess.run([MAP_MEDIA_HOST, tmp, media_host(), ca_file], capture_output=True,
                            text=True)
    mounted = mapped.stdout.split()
    try:
        if mapped.returncode != 0:
            raise TestFailure(f"the media host was not mapped: {mapped.stderr}")
        # The webview's resolver asks only for address families the machine has beside
        # 127.0.0.1 and ::1; a bare test namespace has none, so it would resolve no name.
        subprocess.run(["ip", "addr", "replace", "127.0.0.2/8", "dev", "lo"], check=False)
        yield
    finally:
        for target in reversed(mounted):
            subprocess.run(["umount", target], check=False)


def run_in_mount_namespace(script, flag, names, tests):
    """Runs the named tests of script in a mount namespace of its own, made by running the
    script again under unshare; flag marks the second run."""
    if os.environ.get(flag) != "1":
        os.environ[flag] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private",
                              sys.executable, os.path.abspath(script), *names])
    return run_tests(names, tests)
