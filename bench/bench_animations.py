"""The custom animations the benchmarks show, drawn once by tools/art/make_custom_animation.py and
kept under a folder of the build (QUILLET_ANIMATIONS)."""
import os
import shutil
import subprocess
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ART = os.path.join(HERE, "..", "tools", "art", "make_custom_animation.py")

# kind -> the generator's options: 124 different pictures per action, as the service cuts them
# from a generated clip, on a clear background or fully opaque; or the 24 poses of the demo art.
KINDS = {
    "clear": ["--distinct"],
    "opaque": ["--distinct", "--opaque"],
    "poses": [],
}


def custom_animation(root, size, kind="clear"):
    """The folder of the animation bundles with frames of `size` ("180x180") and `kind`."""
    folder = os.path.join(root, f"animation-{kind}-{size}")
    if not os.path.exists(os.path.join(folder, "version")):
        fresh = folder + ".new"
        shutil.rmtree(fresh, ignore_errors=True)
        subprocess.run(["python3", ART, "--out", fresh, "--size", size, *KINDS[kind]], check=True,
                       capture_output=True)
        shutil.rmtree(folder, ignore_errors=True)
        os.rename(fresh, folder)
    return folder


def unpacked_action(folder, action="idle"):
    """One action's frames of an animation as files (0000.png ...)."""
    out = f"{folder}-{action}"
    if not os.path.isdir(out):
        shutil.rmtree(out + ".new", ignore_errors=True)
        with zipfile.ZipFile(os.path.join(folder, f"{action}.zip")) as z:
            z.extractall(out + ".new")
        os.rename(os.path.join(out + ".new", "frames", action), out)
        shutil.rmtree(out + ".new")
    return out


def animations_root():
    root = os.path.abspath(os.environ.get("QUILLET_ANIMATIONS")
                           or os.path.join(HERE, "..", "build", "bench", "animations"))
    os.makedirs(root, exist_ok=True)
    return root
