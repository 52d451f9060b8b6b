"""System tests of the media host's mapping (tools/standin/map_media_host.sh), which the chat
and camera tests and scripts/run share: in a mount namespace of its own the host names the
loopback address and the CA joins the system's store, with or without a hosts file.

Usage: test_media_host.py [test names...]
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, skip  # noqa: E402
from desktop import main as run_tests  # noqa: E402
from media_host import MAP_MEDIA_HOST  # noqa: E402

HOST = "media.quillet-mapping.example"
STORE = "/etc/ssl/certs/ca-certificates.crt"

# A namespace without a hosts file: /etc overlaid with a whiteout in its place.
HIDE_HOSTS = """
mkdir "$1/hide" && mount -t tmpfs tmpfs "$1/hide" && mkdir "$1/hide/up" "$1/hide/work" &&
mknod "$1/hide/up/hosts" c 0 0 &&
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/hide/up,workdir=$1/hide/work" /etc &&
! [ -e /etc/hosts ] || exit 9
"""

# Maps the host, then shows what the namespace's processes see.
MAP_AND_LOOK = """
"$2" "$1" "$3" "$4" >/dev/null || exit 8
getent hosts "$3"
echo "@@@"
cat /etc/hosts
echo "@@@"
tail -c 200 /etc/ssl/certs/ca-certificates.crt
"""


def test_the_media_host_is_mapped_with_and_without_a_hosts_file():
    if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
        skip("mount namespaces are not allowed here (they need root)")
    with open("/etc/hosts") as f:
        system_hosts = f.read()
    with open(STORE) as f:
        system_store_size = len(f.read())
    for name, prelude, hosts_after in (
            ("with a hosts file", "", f"127.0.0.1 {HOST}\n" + system_hosts),
            ("without one", HIDE_HOSTS, f"127.0.0.1 {HOST}\n")):
        with tempfile.TemporaryDirectory() as work:
            ca = os.path.join(work, "test-ca.pem")
            with open(ca, "w") as f:
                f.write("-----BEGIN CERTIFICATE-----\nTEST CA OF THE MAPPING\n"
                        "-----END CERTIFICATE-----\n")
            done = subprocess.run(
                ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                 prelude + MAP_AND_LOOK, "sh", work, MAP_MEDIA_HOST, HOST, ca],
                capture_output=True, text=True, timeout=30)
            check(done.returncode == 0, f"{name}: exit {done.returncode}: {done.stderr}")
            address, hosts, store = done.stdout.split("@@@\n")
            check(address.split()[:1] == ["127.0.0.1"], f"{name}: {HOST} resolves to {address!r}")
            check(hosts == hosts_after, f"{name}: the hosts file reads:\n{hosts}")
            check(store.endswith("TEST CA OF THE MAPPING\n-----END CERTIFICATE-----\n"),
                  f"{name}: the store ends with {store!r}")
    # Outside those namespaces nothing changed.
    with open("/etc/hosts") as f:
        check(f.read() == system_hosts, "the machine's hosts file changed")
    with open(STORE) as f:
        check(len(f.read()) == system_store_size, "the machine's certificate store changed")


TESTS = {name: fn for name, fn in globals().items() if name.startswith("test_")}


if __name__ == "__main__":
    sys.exit(run_tests(sys.argv[1:], TESTS))
