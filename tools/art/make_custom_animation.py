#!/usr/bin/env python3
"""Makes a small custom animation for the local stand-in's demo pet.

The cloud service would prepare a pet's custom animation as one zip bundle per action, each
holding frames/<action>/0000.png ... 0123.png (124 frames, played at 24 a second). This script
draws them from the cat of make_art.py: a few distinct poses per action, tinted per action,
cycled at an action's own pace. It writes <out>/<action>.zip for the eight core actions and
<out>/version. Nothing here goes into the program's own pictures. With --size the frames have
that size, the cat as large as fits, standing at the bottom (the benchmarks' small and large
frames).

Usage: tools/art/make_custom_animation.py --out DIR [--version V] [--size WxH]
"""

import argparse
import io
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_art  # noqa: E402

FRAMES = 124
POSES = 24
WIDTH, HEIGHT = 180, 158
# action -> (hue for ImageMagick's -modulate, poses advanced per frame)
ACTIONS = {
    "idle": (100, 1),
    "walk": (85, 3),
    "petting": (120, 2),
    "sleep": (65, 1),
    "eat": (140, 2),
    "drink": (160, 2),
    "play": (180, 4),
    "alert": (40, 3),
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--version", default="2026-demo-1")
    ap.add_argument("--size", help="frame size WxH (default 180x158)")
    args = ap.parse_args()
    width, height = WIDTH, HEIGHT
    extent = []
    if args.size:
        width, height = (int(n) for n in args.size.lower().split("x"))
        extent = ["-background", "none", "-gravity", "south", "-extent", f"{width}x{height}"]
        width, height = min(width, round(height * WIDTH / HEIGHT)), min(height, round(width * HEIGHT / WIDTH))
    for tool in ("rsvg-convert", "convert"):
        if shutil.which(tool) is None:
            sys.exit(f"missing tool: {tool} (install librsvg2-bin imagemagick)")
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        poses = []
        for k in range(POSES):
            path = os.path.join(tmp, f"pose-{k:02d}.png")
            make_art.render(make_art.cat_frame(k / POSES), path, width, height)
            poses.append(path)
        for action, (hue, pace) in ACTIONS.items():
            # One ImageMagick run tints every pose of the action.
            make_art.run(["convert", *poses, "-modulate", f"100,110,{hue}", *extent, "-strip",
                          "-define", "png:exclude-chunks=date,time",
                          os.path.join(tmp, f"{action}-%02d.png")])
            tinted = []
            for k in range(POSES):
                with open(os.path.join(tmp, f"{action}-{k:02d}.png"), "rb") as f:
                    tinted.append(f.read())
            buffer = io.BytesIO()
            with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as z:
                for i in range(FRAMES):
                    info = zipfile.ZipInfo(f"frames/{action}/{i:04d}.png", (2026, 1, 1, 0, 0, 0))
                    z.writestr(info, tinted[(i * pace) % POSES])
            with open(os.path.join(args.out, f"{action}.zip"), "wb") as f:
                f.write(buffer.getvalue())
    with open(os.path.join(args.out, "version"), "w") as f:
        f.write(args.version + "\n")


if __name__ == "__main__":
    main()
