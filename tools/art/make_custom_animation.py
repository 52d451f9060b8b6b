#!/usr/bin/env python3
"""Makes a custom animation for the local stand-in's demo pet and for the benchmarks.

The cloud service would prepare a pet's custom animation as one zip bundle per action, each
holding frames/<action>/0000.png ... 0123.png (124 frames, played at 24 a second). This script
draws them from the cat of make_art.py, tinted per action. It writes <out>/<action>.zip for the
eight core actions and <out>/version. Nothing here goes into the program's own pictures.

By default an action cycles a few distinct poses at its own pace (24 pictures in all, each used
again and again). With --distinct every frame is a picture of its own, as when the service cuts
an action's frames from a generated clip: the pose moves continuously over the action and every
frame carries noise of its own, so no two frames are alike and they compress as such frames do.
With --opaque the frames are fully opaque (the pet over a background that shifts from frame to
frame) instead of a pet on a clear background. With --size the frames have that size, the cat
as large as fits, standing at the bottom.

Usage: tools/art/make_custom_animation.py --out DIR [--version V] [--size WxH] [--distinct] [--opaque]
"""

import argparse
import concurrent.futures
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
# Per-pixel noise of the distinct frames (ImageMagick's -attenuate for Gaussian noise): a few
# levels, as a video codec leaves in a cut frame.
NOISE = "0.35"


def render_poses(tmp, count, width, height):
    """Renders the cat at `count` evenly spaced phases of its loop; the paths in phase order."""
    paths = [os.path.join(tmp, f"pose-{k:03d}.png") for k in range(count)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        list(pool.map(lambda k: make_art.render(make_art.cat_frame(k / count), paths[k], width, height),
                      range(count)))
    return paths


def action_frames(tmp, action, hue, pictures, extent, distinct, opaque):
    """One ImageMagick run makes every picture of the action; their bytes in order."""
    effects = ["-modulate", f"100,110,{hue}", *extent]
    if opaque:
        # A background of the action's tint over which the pet stands; the noise below makes it
        # differ from frame to frame, as a filmed background does.
        effects += ["-background", f"hsl({hue * 1.8 % 360:.0f},35%,82%)", "-alpha", "remove", "-alpha", "off"]
    if distinct:
        # The noise is drawn afresh for every picture; the alpha stays as drawn.
        effects += ["-seed", str(hue), "-channel", "RGB", "-attenuate", NOISE, "+noise", "Gaussian", "+channel"]
    out = os.path.join(tmp, f"{action}-%03d.png")
    make_art.run(["convert", *pictures, *effects, "-strip", "-define", "png:exclude-chunks=date,time", out])
    frames = []
    for k in range(len(pictures)):
        with open(out % k, "rb") as f:
            frames.append(f.read())
    return frames


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--version", default="2026-demo-1")
    ap.add_argument("--size", help="frame size WxH (default 180x158)")
    ap.add_argument("--distinct", action="store_true", help="124 different pictures per action")
    ap.add_argument("--opaque", action="store_true", help="fully opaque frames")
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
        poses = render_poses(tmp, FRAMES if args.distinct else POSES, width, height)
        def write_action(action, hue, pace):
            if args.distinct:
                # The pose moves on by `pace` steps of 1/124 of the loop per frame.
                pictures = [poses[(i * pace) % FRAMES] for i in range(FRAMES)]
                frames = action_frames(tmp, action, hue, pictures, extent, True, args.opaque)
            else:
                tinted = action_frames(tmp, action, hue, poses, extent, False, args.opaque)
                frames = [tinted[(i * pace) % POSES] for i in range(FRAMES)]
            buffer = io.BytesIO()
            with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as z:
                for i, frame in enumerate(frames):
                    info = zipfile.ZipInfo(f"frames/{action}/{i:04d}.png", (2026, 1, 1, 0, 0, 0))
                    z.writestr(info, frame)
            with open(os.path.join(args.out, f"{action}.zip"), "wb") as f:
                f.write(buffer.getvalue())

        # The actions are made side by side, one ImageMagick run each.
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(ACTIONS)) as pool:
            for done in [pool.submit(write_action, action, hue, pace) for action, (hue, pace) in ACTIONS.items()]:
                done.result()
    with open(os.path.join(args.out, "version"), "w") as f:
        f.write(args.version + "\n")


if __name__ == "__main__":
    main()
