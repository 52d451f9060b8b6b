#!/usr/bin/env python3
"""Draws Quillet's pictures, icons and interface sounds.

Every picture is an SVG written here, parametrised by its animation phase, and
rendered with rsvg-convert; palette PNGs and the .ico go through ImageMagick;
sounds are synthesised here, shaped with sox and encoded with oggenc. The same
script run with the same tools writes the same bytes.

Usage: tools/art/make_art.py [--only pictures|icons|sounds] [--out DIR]
"""

import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

OUTLINE = "#5a3a2c"
PI2 = 2.0 * math.pi


# --------------------------------------------------------------------------
# small helpers


def f(v):
    """Formats a number compactly and identically on every run."""
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def pt(x, y):
    return f"{f(x)},{f(y)}"


def smoothstep(a, b, x):
    if x <= a:
        return 0.0
    if x >= b:
        return 1.0
    u = (x - a) / (b - a)
    return u * u * (3 - 2 * u)


def lerp(a, b, u):
    return a + (b - a) * u


def rot(x, y, deg):
    r = math.radians(deg)
    c, s = math.cos(r), math.sin(r)
    return x * c - y * s, x * s + y * c


def spline(points):
    """Catmull-Rom curve through the points as cubic Bezier segments."""
    segs = []
    n = len(points)
    for i in range(n - 1):
        p0 = points[max(i - 1, 0)]
        p1 = points[i]
        p2 = points[i + 1]
        p3 = points[min(i + 2, n - 1)]
        c1 = (p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6)
        c2 = (p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6)
        segs.append((p1, c1, c2, p2))
    return segs


def spline_path(segs):
    d = "M " + pt(*segs[0][0])
    for _, c1, c2, p2 in segs:
        d += f" C {pt(*c1)} {pt(*c2)} {pt(*p2)}"
    return d


def heart_path(cx, cy, s):
    """A heart of width about s centred on (cx, cy)."""
    k = [
        (0, 0.36),
        (-0.06, 0.3), (-0.5, 0.02), (-0.5, -0.28),
        (-0.5, -0.56), (-0.2, -0.66), (0, -0.4),
        (0.2, -0.66), (0.5, -0.56), (0.5, -0.28),
        (0.5, 0.02), (0.06, 0.3), (0, 0.36),
    ]
    p = [(cx + x * s, cy + y * s) for x, y in k]
    d = "M " + pt(*p[0])
    for i in range(1, len(p), 3):
        d += f" C {pt(*p[i])} {pt(*p[i + 1])} {pt(*p[i + 2])}"
    return d + " Z"


def svg_doc(w, h, body, view=None):
    vb = view or f"0 0 {w} {h}"
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
        f'viewBox="{vb}">\n{body}\n</svg>\n'
    )


COMMON_DEFS = """
<filter id="blur3" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="3"/></filter>
<filter id="blur6" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="6"/></filter>
<filter id="blur10" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="10"/></filter>
<radialGradient id="eye" cx="0.5" cy="0.75" r="0.75">
  <stop offset="0" stop-color="#8a5a3a"/><stop offset="0.45" stop-color="#3b2520"/><stop offset="1" stop-color="#1e1210"/>
</radialGradient>
<linearGradient id="heart" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="#ff9db5"/><stop offset="1" stop-color="#f2557c"/>
</linearGradient>
"""


# --------------------------------------------------------------------------
# the cat


CAT_DEFS = """
<radialGradient id="fur" cx="0.42" cy="0.32" r="0.78">
  <stop offset="0" stop-color="#ffecd2"/><stop offset="0.5" stop-color="#f9c792"/><stop offset="1" stop-color="#eea265"/>
</radialGradient>
<radialGradient id="furBody" cx="0.45" cy="0.25" r="0.85">
  <stop offset="0" stop-color="#fde0bb"/><stop offset="0.55" stop-color="#f6bb82"/><stop offset="1" stop-color="#e8975b"/>
</radialGradient>
<linearGradient id="cream" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="#fffaf2"/><stop offset="1" stop-color="#fbe6cc"/>
</linearGradient>
<linearGradient id="innerEar" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="#f7a3ab"/><stop offset="1" stop-color="#fbd0c8"/>
</linearGradient>
"""

STRIPE = "#dd8447"

CAT_HEAD = (
    "M 0,-112 C 82,-112 146,-72 150,-8 C 153,30 140,58 124,72 L 142,84 L 112,93 "
    "C 86,110 46,118 0,118 C -46,118 -86,110 -112,93 L -142,84 L -124,72 "
    "C -140,58 -153,30 -150,-8 C -146,-72 -82,-112 0,-112 Z"
)


def cat_ear(angle, sw):
    """Left ear in head coordinates; the right one is its mirror image."""
    outer = (
        "M -138,-40 C -143,-98 -137,-148 -121,-174 Q -114,-184 -104,-177 "
        "C -84,-160 -58,-126 -36,-100 Z"
    )
    inner = "M -122,-62 C -124,-100 -121,-132 -112,-154 C -96,-136 -80,-114 -64,-96 Z"
    tufts = (
        "M -112,-86 Q -104,-104 -96,-112 M -118,-76 Q -116,-100 -110,-118 "
        "M -104,-94 Q -92,-104 -84,-108"
    )
    return (
        f'<g transform="rotate({f(angle)} -88 -72)">'
        f'<path d="{outer}" fill="url(#fur)" stroke="{OUTLINE}" stroke-width="{sw}" '
        'stroke-linejoin="round"/>'
        f'<path d="{inner}" fill="url(#innerEar)"/>'
        f'<path d="{tufts}" fill="none" stroke="#fff6ea" stroke-width="3" '
        'stroke-linecap="round" opacity="0.9"/>'
        "</g>"
    )


def cat_eye(x, y, openness, sw, small=False):
    """An eye at (x, y): open, half hidden under a relaxed lid, or a happy closed arc."""
    rx, ry = (31, 33) if small else (25, 29)
    if openness < 0.22:
        w = rx - 2
        return (
            f'<path d="M {pt(x - w, y + 6)} Q {pt(x, y - 16)} {pt(x + w, y + 6)}" '
            f'fill="none" stroke="{OUTLINE}" stroke-width="{f(sw * 1.15)}" '
            'stroke-linecap="round"/>'
        )
    eye = (
        f'<ellipse cx="{f(x)}" cy="{f(y)}" rx="{rx}" ry="{ry}" fill="url(#eye)" '
        f'stroke="{OUTLINE}" stroke-width="{f(sw * 0.5)}"/>'
        f'<circle cx="{f(x - rx * 0.3)}" cy="{f(y - ry * 0.38)}" r="{f(rx * 0.36)}" fill="#ffffff"/>'
    )
    if not small:
        eye += (
            f'<circle cx="{f(x + rx * 0.36)}" cy="{f(y + ry * 0.34)}" r="{f(rx * 0.16)}" '
            'fill="#ffffff" opacity="0.9"/>'
        )
    if openness >= 0.97:
        return eye
    # a happy squint: the cheeks push up, and the eye shows above an arched lower lid
    base = y + ry - (1 - openness) * 2 * ry * 0.78
    bulge = 16
    cid = f"lid{int(x)}"
    return (
        f'<clipPath id="{cid}"><path d="M {pt(x - rx - 4, base + 4)} Q {pt(x, base - bulge * 2 + 4)} '
        f'{pt(x + rx + 4, base + 4)} L {pt(x + rx + 4, y - ry - 4)} L {pt(x - rx - 4, y - ry - 4)} Z"/>'
        f'</clipPath><g clip-path="url(#{cid})">{eye}</g>'
        f'<path d="M {pt(x - rx + 1, base + 2)} Q {pt(x, base - bulge * 2 + 2)} {pt(x + rx - 1, base + 2)}" '
        f'fill="none" stroke="{OUTLINE}" stroke-width="{f(sw * 0.95)}" stroke-linecap="round"/>'
    )


def cat_head(openness, ear_angle, blush, whisker_angle, sw=5.5, detail=True, whisker=1.0):
    """The cat's head centred on (0, 0): about 300 x 300 units with the ears."""
    parts = []
    parts.append(cat_ear(-ear_angle, sw))
    parts.append(f'<g transform="scale(-1,1)">{cat_ear(-ear_angle, sw)}</g>')
    parts.append(
        f'<path d="{CAT_HEAD}" fill="url(#fur)" stroke="{OUTLINE}" stroke-width="{sw}" '
        'stroke-linejoin="round"/>'
    )
    inside = []
    if detail:
        # forehead and cheek stripes
        inside.append(
            f'<path d="M -8,-114 Q 0,-66 8,-114 Z M 20,-112 Q 28,-80 38,-108 Z '
            f'M -20,-112 Q -28,-80 -38,-108 Z M 156,-6 Q 124,2 156,12 Z '
            f'M 156,20 Q 128,28 152,38 Z M -156,-6 Q -124,2 -156,12 Z '
            f'M -156,20 Q -128,28 -152,38 Z" fill="{STRIPE}" opacity="0.85"/>'
        )
        # soft light from the top left, shade under the chin
        inside.append(
            '<ellipse cx="-50" cy="-66" rx="62" ry="28" fill="#ffffff" opacity="0.35" '
            'filter="url(#blur10)"/>'
        )
        inside.append(
            '<ellipse cx="0" cy="112" rx="150" ry="34" fill="#b8642e" opacity="0.28" '
            'filter="url(#blur10)"/>'
        )
    # muzzle
    inside.append(
        '<g filter="url(#blur3)" fill="#fff8ee">'
        '<ellipse cx="-19" cy="58" rx="29" ry="20"/><ellipse cx="19" cy="58" rx="29" ry="20"/>'
        '<ellipse cx="0" cy="70" rx="18" ry="13"/></g>'
    )
    # blush
    inside.append(
        f'<g fill="#ff8e9e" opacity="{f(blush)}" filter="url(#blur6)">'
        '<ellipse cx="-98" cy="46" rx="24" ry="13"/><ellipse cx="98" cy="46" rx="24" ry="13"/></g>'
    )
    parts.append(
        f'<clipPath id="headClip"><path d="{CAT_HEAD}"/></clipPath>'
        f'<g clip-path="url(#headClip)">{"".join(inside)}</g>'
    )
    # face
    parts.append(cat_eye(-60, 6, openness, sw, small=not detail))
    parts.append(cat_eye(60, 6, openness, sw, small=not detail))
    parts.append(
        f'<path d="M -12,34 Q 0,29 12,34 Q 5,45 0,46 Q -5,45 -12,34 Z" fill="#f08593" '
        f'stroke="{OUTLINE}" stroke-width="{f(sw * 0.55)}" stroke-linejoin="round"/>'
    )
    parts.append(
        f'<path d="M 0,46 L 0,52 M 0,51 Q -10,64 -22,54 M 0,51 Q 10,64 22,54" fill="none" '
        f'stroke="{OUTLINE}" stroke-width="{f(sw * 0.8)}" stroke-linecap="round" '
        'stroke-linejoin="round"/>'
    )
    if detail:
        wh = []
        for side in (-1, 1):
            for i, (dy, ang) in enumerate(((36, -10), (48, 0), (60, 11))):
                x0, y0 = side * 104, dy
                ln = (78 - i * 6) * whisker
                a = ang + whisker_angle
                x1 = x0 + side * ln * math.cos(math.radians(a))
                y1 = y0 + ln * math.sin(math.radians(a))
                xm = (x0 + x1) / 2
                ym = (y0 + y1) / 2 - 5
                wh.append(f"M {pt(x0, y0)} Q {pt(xm, ym)} {pt(x1, y1)}")
        parts.append(
            f'<path d="{" ".join(wh)}" fill="none" stroke="{OUTLINE}" stroke-width="2.6" '
            'stroke-linecap="round" opacity="0.75"/>'
        )
    return "".join(parts)


def cat_tail(cx, sway):
    base = (cx + 112, 440)
    pts = [base]
    a = 8.0
    x, y = base
    for k in range(7):
        a_k = a - 20 * k + sway * (0.35 + 0.3 * k)
        x += 31 * math.cos(math.radians(a_k))
        y += 31 * math.sin(math.radians(a_k))
        pts.append((x, y))
    segs = spline(pts)
    d = spline_path(segs)
    tip = spline_path(segs[-1:])
    return (
        f'<path d="{d}" fill="none" stroke="{OUTLINE}" stroke-width="43" stroke-linecap="round"/>'
        f'<path d="{d}" fill="none" stroke="#f5b679" stroke-width="32" stroke-linecap="round"/>'
        f'<path d="{spline_path(segs[1:-1])}" fill="none" stroke="{STRIPE}" stroke-width="32" '
        'stroke-dasharray="11 25" opacity="0.75"/>'
        f'<path d="{tip}" fill="none" stroke="#fff4e4" stroke-width="32" stroke-linecap="round"/>'
        f'<path d="{d}" fill="none" stroke="#ffffff" stroke-width="8" stroke-linecap="round" '
        'opacity="0.18" transform="translate(-5,-6)"/>'
    )


# The figures are drawn zoomed out, so that they keep a margin on both sides: the pet's roam
# animation shifts it 34 px to either side of its square (the dog, drawn 7 % wider, needs a
# little more). Each frame carries the pet's drop shadow, 8 px down with an 8 px blur where the
# frame is contained in the 280 px square, so the page draws one picture per step and filters
# nothing. The figures stand as high above the frame's bottom edge as the contained frame lies
# above the square's (17.56 px of 280 for the cat, 17.5 for the dog), so the shadow below their
# feet fits in the frame.
CAT_VIEW = "-47 -61.6 660 577"
DOG_VIEW = "-70.7 -96.9 722 632"
CAT_UNITS_PER_PX = 660 / 280
DOG_UNITS_PER_PX = 722 / 280


def cast_shadow(body, view, units_per_px):
    """Wraps a figure in the pet's drop shadow: rgb(0 0 0 / 16%), 8 px down, 8 px deviation."""
    x, y, w, h = (float(v) for v in view.split())
    d = 8 * units_per_px
    return (
        f'<defs><filter id="petShadow" filterUnits="userSpaceOnUse" x="{f(x)}" y="{f(y)}" '
        f'width="{f(w)}" height="{f(h)}" color-interpolation-filters="sRGB">'
        f'<feGaussianBlur in="SourceAlpha" stdDeviation="{f(d)}"/>'
        f'<feOffset dy="{f(d)}"/>'
        '<feColorMatrix values="0 0 0 0 0  0 0 0 0 0  0 0 0 0 0  0 0 0 0.16 0"/>'
        '<feMerge><feMergeNode/><feMergeNode in="SourceGraphic"/></feMerge></filter></defs>'
        f'<g filter="url(#petShadow)">{body}</g>'
    )


def cat_frame(t):
    """One frame of the petting loop; t in [0, 1)."""
    W, H = 542, 474
    CX, HY = 250, 198
    pet = smoothstep(0.06, 0.24, t) * (1 - smoothstep(0.8, 0.96, t))
    openness = 1 - smoothstep(0.3, 0.75, pet)
    breath = math.sin(PI2 * 2 * t)
    nuzzle = math.sin(PI2 * 3 * t)
    head_angle = pet * (-8.5 + 2.6 * nuzzle)
    head_dy = -2.5 * breath + pet * (3 + 2 * nuzzle)
    head_dx = pet * -6
    ear = pet * (13 + 3 * nuzzle)
    blush = 0.38 + 0.32 * pet
    whisk = 3 * math.sin(PI2 * 2 * t + 1) - 5 * pet
    sway = 7 * math.sin(PI2 * 2 * t)
    knead = math.sin(PI2 * 4 * t)
    lift_l = pet * 8 * max(0.0, knead)
    lift_r = pet * 8 * max(0.0, -knead)
    body_sy = 1 + 0.012 * breath

    out = [f"<defs>{COMMON_DEFS}{CAT_DEFS}</defs>"]
    out.append(
        f'<ellipse cx="{CX + 30}" cy="458" rx="190" ry="13" fill="#3a2418" opacity="0.2" '
        'filter="url(#blur6)"/>'
    )
    out.append(cat_tail(CX, sway))
    body = (
        f"M {pt(CX - 80, 280)} C {pt(CX - 112, 318)} {pt(CX - 130, 392)} {pt(CX - 120, 438)} "
        f"Q {pt(CX - 116, 456)} {pt(CX - 92, 456)} L {pt(CX + 92, 456)} "
        f"Q {pt(CX + 116, 456)} {pt(CX + 120, 438)} C {pt(CX + 130, 392)} {pt(CX + 112, 318)} "
        f"{pt(CX + 80, 280)} Z"
    )
    g = [f'<g transform="translate(0,456) scale(1,{f(body_sy)}) translate(0,-456)">']
    # haunches and back feet
    for s in (-1, 1):
        g.append(
            f'<ellipse cx="{f(CX + s * 110)}" cy="414" rx="56" ry="44" fill="url(#furBody)" '
            f'stroke="{OUTLINE}" stroke-width="5.5" transform="rotate({-s * 14} {f(CX + s * 110)} 414)"/>'
        )
        g.append(
            f'<ellipse cx="{f(CX + s * 146)}" cy="448" rx="30" ry="13" fill="url(#cream)" '
            f'stroke="{OUTLINE}" stroke-width="5"/>'
        )
    g.append(
        f'<path d="{body}" fill="url(#furBody)" stroke="{OUTLINE}" stroke-width="5.5" '
        'stroke-linejoin="round"/>'
    )
    g.append(
        f'<clipPath id="bodyClip"><path d="{body}"/></clipPath><g clip-path="url(#bodyClip)">'
        f'<path d="M {pt(CX - 62, 300)} C {pt(CX - 74, 360)} {pt(CX - 50, 410)} {pt(CX, 420)} '
        f'C {pt(CX + 50, 410)} {pt(CX + 74, 360)} {pt(CX + 62, 300)} Z" fill="url(#cream)" '
        'filter="url(#blur3)"/>'
        f'<ellipse cx="{CX}" cy="300" rx="120" ry="40" fill="#a8582a" opacity="0.3" '
        'filter="url(#blur10)"/>'
        f'<path d="M {pt(CX - 112, 360)} Q {pt(CX - 90, 364)} {pt(CX - 80, 380)} '
        f'M {pt(CX - 118, 392)} Q {pt(CX - 96, 394)} {pt(CX - 88, 408)} '
        f'M {pt(CX + 112, 360)} Q {pt(CX + 90, 364)} {pt(CX + 80, 380)} '
        f'M {pt(CX + 118, 392)} Q {pt(CX + 96, 394)} {pt(CX + 88, 408)}" fill="none" '
        f'stroke="{STRIPE}" stroke-width="9" stroke-linecap="round" opacity="0.8"/>'
        "</g>"
    )
    g.append(
        f'<path d="M {pt(CX, 398)} L {pt(CX, 430)}" stroke="{OUTLINE}" stroke-width="4.5" '
        'stroke-linecap="round" opacity="0.8"/>'
    )
    g.append("</g>")
    out.extend(g)
    # front paws, kneading while petted
    for s, lift in ((-1, lift_l), (1, lift_r)):
        px, py = CX + s * 40, 442 - lift
        out.append(
            f'<ellipse cx="{f(px)}" cy="{f(py)}" rx="36" ry="{f(21 - lift * 0.2)}" fill="url(#cream)" '
            f'stroke="{OUTLINE}" stroke-width="5.5"/>'
            f'<path d="M {pt(px - 11, py + 4)} L {pt(px - 11, py + 17)} M {pt(px + 11, py + 4)} '
            f'L {pt(px + 11, py + 17)}" stroke="{OUTLINE}" stroke-width="3.5" '
            'stroke-linecap="round" opacity="0.7"/>'
        )
    # head, leaning into the hand
    out.append(
        f'<g transform="translate({f(CX + head_dx)},{f(HY + head_dy)}) '
        f'rotate({f(head_angle)} 0 100)">{cat_head(openness, ear, blush, whisk)}</g>'
    )
    # hearts rising while petted
    for start, x0, y0, drift, size in (
        (0.20, 430, 178, 24, 40),
        (0.38, 490, 150, 10, 30),
        (0.56, 446, 128, 22, 34),
    ):
        age = (t - start) % 1.0
        life = 0.4
        if age >= life:
            continue
        u = age / life
        x = x0 + drift * u + 7 * math.sin(PI2 * 1.2 * u)
        y = y0 - 92 * u
        sc = 0.55 + 0.45 * smoothstep(0, 0.35, u)
        op = smoothstep(0, 0.12, u) * (1 - smoothstep(0.6, 1.0, u))
        s = size * sc
        out.append(
            f'<g opacity="{f(op)}"><path d="{heart_path(x, y, s)}" fill="url(#heart)" '
            f'stroke="{OUTLINE}" stroke-width="3.5" stroke-linejoin="round"/>'
            f'<ellipse cx="{f(x - s * 0.22)}" cy="{f(y - s * 0.3)}" rx="{f(s * 0.1)}" '
            f'ry="{f(s * 0.07)}" fill="#ffffff" opacity="0.85" '
            f'transform="rotate(-35 {f(x - s * 0.22)} {f(y - s * 0.3)})"/></g>'
        )
    return svg_doc(W, H, out[0] + cast_shadow("".join(out[1:]), CAT_VIEW, CAT_UNITS_PER_PX), view=CAT_VIEW)


def cat_face_icon(size):
    """The cat's face alone, for window, tray and installer icons."""
    small = size <= 48
    sw = 16 if size <= 24 else 12 if small else 7 if size <= 128 else 5.5
    head = cat_head(1.0, 0, 0.55, 0, sw=sw, detail=not small, whisker=0.62)
    body = f"<defs>{COMMON_DEFS}{CAT_DEFS}</defs>{head}"
    return svg_doc(size, size, body, view="-168 -200 336 336")


# --------------------------------------------------------------------------
# the dog


DOG_DEFS = """
<radialGradient id="dfur" cx="0.42" cy="0.3" r="0.8">
  <stop offset="0" stop-color="#ffffff"/><stop offset="0.6" stop-color="#fbf4ea"/><stop offset="1" stop-color="#e9dccb"/>
</radialGradient>
<radialGradient id="dpatch" cx="0.4" cy="0.3" r="0.8">
  <stop offset="0" stop-color="#e0a56e"/><stop offset="0.6" stop-color="#c98a52"/><stop offset="1" stop-color="#a8673a"/>
</radialGradient>
<radialGradient id="dnose" cx="0.4" cy="0.3" r="0.7">
  <stop offset="0" stop-color="#5b4540"/><stop offset="1" stop-color="#221716"/>
</radialGradient>
<linearGradient id="tongue" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="#ff8f9f"/><stop offset="1" stop-color="#f26d84"/>
</linearGradient>
<linearGradient id="collar" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="#62c7d9"/><stop offset="1" stop-color="#3a98b4"/>
</linearGradient>
<radialGradient id="tag" cx="0.4" cy="0.35" r="0.7">
  <stop offset="0" stop-color="#fff1a6"/><stop offset="1" stop-color="#f0b73a"/>
</radialGradient>
"""

DOG_HEAD = (
    "M 0,-118 C 84,-118 140,-76 142,-4 C 144,56 108,104 52,116 C 30,121 -30,121 -52,116 "
    "C -108,104 -144,56 -142,-4 C -140,-76 -84,-118 0,-118 Z"
)


def dog_ear(lift, sw):
    """Left floppy ear; lift raises it (degrees)."""
    d = (
        "M -96,-96 C -140,-104 -176,-70 -178,-14 C -180,40 -160,84 -132,92 "
        "C -110,98 -100,70 -104,30 C -108,-10 -104,-56 -74,-92 Z"
    )
    return (
        f'<g transform="rotate({f(lift)} -90 -92)">'
        f'<path d="{d}" fill="url(#dpatch)" stroke="{OUTLINE}" stroke-width="{sw}" '
        'stroke-linejoin="round"/>'
        '<path d="M -140,-40 C -150,0 -146,40 -132,70" fill="none" stroke="#f2c18e" '
        'stroke-width="6" stroke-linecap="round" opacity="0.6"/>'
        "</g>"
    )


def dog_frame(t, still=False):
    """One frame of the dog's idle loop; t in [0, 1). Drawn at twice the size."""
    W, H = 560, 490
    CX, HY = 262, 204
    sw = 6.5
    breath = math.sin(PI2 * t)
    wag = math.sin(PI2 * t)
    flick = 0.0 if still else (22 if abs(t - 0.375) < 0.01 else 10 if abs(t - 0.5) < 0.01 else 0)
    tongue = 1 + 0.16 * (0.5 + 0.5 * math.sin(PI2 * 2 * t))
    head_dy = -3 * breath
    head_tilt = 3 * math.sin(PI2 * t + 0.6)
    body_sy = 1 + 0.018 * breath

    out = [f"<defs>{COMMON_DEFS}{DOG_DEFS}</defs>"]
    out.append(
        f'<ellipse cx="{CX + 20}" cy="470" rx="200" ry="14" fill="#3a2418" opacity="0.2" '
        'filter="url(#blur6)"/>'
    )
    # tail behind the body, wagging about its root
    ang = -16 + 26 * wag
    pts = [(CX + 112, 420)]
    x, y = pts[0]
    for k in range(5):
        a_k = ang - 14 * k - 8 * k * math.cos(PI2 * t)
        x += 30 * math.cos(math.radians(a_k))
        y += 30 * math.sin(math.radians(a_k))
        pts.append((x, y))
    segs = spline(pts)
    d = spline_path(segs)
    out.append(
        f'<path d="{d}" fill="none" stroke="{OUTLINE}" stroke-width="{f(30 + 2 * sw)}" '
        'stroke-linecap="round"/>'
        f'<path d="{d}" fill="none" stroke="#cf915a" stroke-width="30" stroke-linecap="round"/>'
        f'<path d="{spline_path(segs[-1:])}" fill="none" stroke="#fffaf2" stroke-width="30" '
        'stroke-linecap="round"/>'
    )
    body = (
        f"M {pt(CX - 84, 286)} C {pt(CX - 120, 330)} {pt(CX - 138, 410)} {pt(CX - 126, 452)} "
        f"Q {pt(CX - 120, 470)} {pt(CX - 96, 470)} L {pt(CX + 96, 470)} "
        f"Q {pt(CX + 120, 470)} {pt(CX + 126, 452)} C {pt(CX + 138, 410)} {pt(CX + 120, 330)} "
        f"{pt(CX + 84, 286)} Z"
    )
    g = [f'<g transform="translate(0,470) scale(1,{f(body_sy)}) translate(0,-470)">']
    for s in (-1, 1):
        g.append(
            f'<ellipse cx="{f(CX + s * 114)}" cy="428" rx="58" ry="46" fill="url(#dfur)" '
            f'stroke="{OUTLINE}" stroke-width="{sw}" transform="rotate({-s * 12} {f(CX + s * 114)} 428)"/>'
        )
        g.append(
            f'<ellipse cx="{f(CX + s * 152)}" cy="462" rx="32" ry="14" fill="url(#dfur)" '
            f'stroke="{OUTLINE}" stroke-width="{sw}"/>'
        )
    g.append(
        f'<path d="{body}" fill="url(#dfur)" stroke="{OUTLINE}" stroke-width="{sw}" '
        'stroke-linejoin="round"/>'
    )
    g.append(
        f'<clipPath id="dbodyClip"><path d="{body}"/></clipPath><g clip-path="url(#dbodyClip)">'
        f'<ellipse cx="{CX + 104}" cy="318" rx="52" ry="38" fill="url(#dpatch)" opacity="0.95" '
        'filter="url(#blur3)"/>'
        f'<ellipse cx="{CX}" cy="306" rx="130" ry="42" fill="#8a7560" opacity="0.28" '
        'filter="url(#blur10)"/></g>'
    )
    # front legs
    for s in (-1, 1):
        lx = CX + s * 42
        g.append(
            f'<path d="M {pt(lx - s * 26, 392)} L {pt(lx - s * 28, 446)}" stroke="{OUTLINE}" '
            f'stroke-width="{f(sw * 0.8)}" stroke-linecap="round" opacity="0.85"/>'
        )
    g.append("</g>")
    out.extend(g)
    for s in (-1, 1):
        px = CX + s * 44
        out.append(
            f'<ellipse cx="{f(px)}" cy="454" rx="38" ry="21" fill="url(#dfur)" '
            f'stroke="{OUTLINE}" stroke-width="{sw}"/>'
            f'<path d="M {pt(px - 12, 458)} L {pt(px - 12, 472)} M {pt(px + 12, 458)} '
            f'L {pt(px + 12, 472)}" stroke="{OUTLINE}" stroke-width="4" stroke-linecap="round" '
            'opacity="0.7"/>'
        )
    # collar
    out.append(
        f'<g transform="translate(0,{f(head_dy * 0.6)})">'
        f'<path d="M {pt(CX - 96, 292)} Q {pt(CX, 336)} {pt(CX + 96, 292)} '
        f'L {pt(CX + 92, 314)} Q {pt(CX, 358)} {pt(CX - 92, 314)} Z" fill="url(#collar)" '
        f'stroke="{OUTLINE}" stroke-width="{f(sw * 0.8)}" stroke-linejoin="round"/>'
        f'<circle cx="{CX + 4 * math.sin(PI2 * t)}" cy="352" r="17" fill="url(#tag)" '
        f'stroke="{OUTLINE}" stroke-width="{f(sw * 0.7)}"/>'
        f'<path d="{heart_path(CX + 4 * math.sin(PI2 * t), 353, 15)}" fill="#e9953c" opacity="0.8"/>'
        "</g>"
    )
    # head
    h = []
    h.append(
        f'<path d="{DOG_HEAD}" fill="url(#dfur)" stroke="{OUTLINE}" stroke-width="{sw}" '
        'stroke-linejoin="round"/>'
    )
    h.append(
        f'<clipPath id="dheadClip"><path d="{DOG_HEAD}"/></clipPath><g clip-path="url(#dheadClip)">'
        '<path d="M 20,-126 C 60,-80 110,-74 150,-40 L 150,50 C 120,64 86,40 74,10 '
        'C 60,-20 30,-40 24,-80 Z" fill="url(#dpatch)" filter="url(#blur3)"/>'
        '<ellipse cx="-40" cy="-70" rx="60" ry="26" fill="#ffffff" opacity="0.6" filter="url(#blur10)"/>'
        '<ellipse cx="0" cy="118" rx="150" ry="30" fill="#8a7560" opacity="0.3" filter="url(#blur10)"/>'
        '<ellipse cx="0" cy="58" rx="66" ry="46" fill="#ffffff" filter="url(#blur3)"/>'
        '<g fill="#ff9aaa" opacity="0.45" filter="url(#blur6)">'
        '<ellipse cx="-92" cy="48" rx="22" ry="12"/><ellipse cx="92" cy="48" rx="22" ry="12"/></g>'
        "</g>"
    )
    # brows, eyes, nose, mouth, tongue
    h.append(
        '<g fill="#c98a52"><ellipse cx="-50" cy="-36" rx="11" ry="7" transform="rotate(-12 -50 -36)"/>'
        '<ellipse cx="50" cy="-36" rx="11" ry="7" transform="rotate(12 50 -36)" fill="#9c5e33"/></g>'
    )
    for ex in (-54, 54):
        h.append(
            f'<ellipse cx="{ex}" cy="4" rx="22" ry="24" fill="url(#eye)" stroke="{OUTLINE}" '
            f'stroke-width="{f(sw * 0.45)}"/>'
            f'<circle cx="{ex - 7}" cy="-5" r="8" fill="#ffffff"/>'
            f'<circle cx="{ex + 8}" cy="12" r="3.5" fill="#ffffff" opacity="0.9"/>'
        )
    tl = 30 * tongue
    h.append(
        f'<path d="M -17,66 L -17,{f(66 + tl - 12)} Q -17,{f(66 + tl + 6)} 0,{f(66 + tl + 6)} '
        f'Q 17,{f(66 + tl + 6)} 17,{f(66 + tl - 12)} L 17,66 Z" fill="url(#tongue)" '
        f'stroke="{OUTLINE}" stroke-width="{f(sw * 0.7)}" stroke-linejoin="round"/>'
        f'<path d="M 0,70 L 0,{f(66 + tl - 8)}" stroke="#d9526c" stroke-width="3" '
        'stroke-linecap="round" opacity="0.7"/>'
    )
    h.append(
        f'<path d="M 0,44 L 0,58 M 0,56 Q -14,74 -32,62 M 0,56 Q 14,74 32,62" fill="none" '
        f'stroke="{OUTLINE}" stroke-width="{f(sw * 0.8)}" stroke-linecap="round" '
        'stroke-linejoin="round"/>'
    )
    h.append(
        '<path d="M -22,28 C -22,18 22,18 22,28 C 22,40 8,48 0,48 C -8,48 -22,40 -22,28 Z" '
        f'fill="url(#dnose)" stroke="{OUTLINE}" stroke-width="{f(sw * 0.5)}"/>'
        '<ellipse cx="-7" cy="27" rx="7" ry="4" fill="#ffffff" opacity="0.55"/>'
    )
    h.append(dog_ear(flick, sw))
    h.append(f'<g transform="scale(-1,1)">{dog_ear(0, sw)}</g>')
    out.append(
        f'<g transform="translate({CX},{f(HY + head_dy)}) rotate({f(head_tilt)} 0 100)">'
        f'{"".join(h)}</g>'
    )
    return svg_doc(W // 2, H // 2, out[0] + cast_shadow("".join(out[1:]), DOG_VIEW, DOG_UNITS_PER_PX),
                   view=DOG_VIEW)


# --------------------------------------------------------------------------
# interface icons


def ui_close():
    return svg_doc(
        18, 18,
        '<path d="M 4.6,4.6 L 13.4,13.4 M 13.4,4.6 L 4.6,13.4" stroke="#4b5058" '
        'stroke-width="2.2" stroke-linecap="round"/>',
    )


def ui_check():
    return svg_doc(
        32, 32,
        '<circle cx="16" cy="16" r="15" fill="#07c160"/>'
        '<path d="M 8.2,16.6 L 13.6,21.8 L 23.8,10.6" fill="none" stroke="#ffffff" '
        'stroke-width="3.6" stroke-linecap="round" stroke-linejoin="round"/>',
    )


def ui_arrow_right():
    return svg_doc(
        24, 24,
        '<path d="M 9.5,5.5 L 16,12 L 9.5,18.5" fill="none" stroke="#6b7079" '
        'stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>',
    )


# --------------------------------------------------------------------------
# rendering


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def render(svg, path, w, h):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run(["rsvg-convert", "-w", str(w), "-h", str(h), "-f", "png", "-o", path],
        input=svg.encode())


def to_palette(src, dst):
    """Rewrites an RGBA PNG as an 8-bit palette PNG keeping its alpha levels."""
    run(["convert", src, "-strip", "-define", "png:exclude-chunks=date,time",
         "-type", "PaletteMatte", "-define", "png:bit-depth=8", f"png:{dst}"])


def make_pictures(out, tmp):
    for i in range(25):
        render(cat_frame(i / 25), os.path.join(out, f"web/public/pet/pombiloo/petting/{i:03d}.png"),
               542, 474)
    for i in range(8):
        render(dog_frame(i / 8),
               os.path.join(out, f"web/public/pet-frames-dog/pombiloo-dog/idle/key-{i + 1:02d}.png"),
               280, 245)
    render(dog_frame(0.25, still=True), os.path.join(out, "web/public/pet/pombiloo-dog/default/idle.png"),
           280, 245)
    ui = os.path.join(out, "web/public/ui/tilbar")
    os.makedirs(ui, exist_ok=True)
    for name, svg, size in (("close", ui_close(), 18), ("check", ui_check(), 32),
                            ("arrow-right", ui_arrow_right(), 24)):
        rgba = os.path.join(tmp, f"{name}.png")
        render(svg, rgba, size, size)
        to_palette(rgba, os.path.join(ui, f"{name}.png"))


def make_icons(out, tmp):
    icons = os.path.join(out, "icons")
    os.makedirs(icons, exist_ok=True)
    sizes = (16, 24, 32, 48, 64, 128, 256, 512)
    files = {}
    for s in sizes:
        files[s] = os.path.join(tmp, f"icon-{s}.png")
        render(cat_face_icon(s), files[s], s, s)
    for s, name in ((32, "32x32.png"), (64, "64x64.png"), (128, "128x128.png"),
                    (256, "128x128@2x.png"), (512, "icon.png")):
        shutil.copyfile(files[s], os.path.join(icons, name))
    run(["convert"] + [files[s] for s in sizes if s <= 256] +
        [os.path.join(icons, "icon.ico")])
    # raw pixels for the compiled-in window and tray icon: 32 x 32, RGBA, rows top to bottom
    run(["convert", files[32], "-depth", "8", "rgba:" + os.path.join(icons, "icon-32.rgba")])


# --------------------------------------------------------------------------
# sounds

RATE = 44100


def tone(n, partials, env):
    """Sum of sine partials (freq(t) function or constant, amplitude, decay s)."""
    out = [0.0] * n
    for freq, amp, decay in partials:
        phase = 0.0
        for i in range(n):
            tt = i / RATE
            fr = freq(tt) if callable(freq) else freq
            phase += PI2 * fr / RATE
            out[i] += amp * math.sin(phase) * math.exp(-tt / decay) * env(tt)
    return out


def attack(a):
    return lambda tt: min(1.0, tt / a) ** 2 if a > 0 else 1.0


def place(buf, sig, at):
    k = int(at * RATE)
    for i, v in enumerate(sig):
        if k + i < len(buf):
            buf[k + i] += v


def sound_tap(n):
    buf = [0.0] * n
    f0 = 1180.0
    place(buf, tone(n, [(f0, 1.0, 0.045), (f0 * 2.01, 0.25, 0.02), (f0 * 3.9, 0.12, 0.01),
                        (lambda tt: 420 - 600 * tt, 0.35, 0.025)], attack(0.0015)), 0.004)
    return buf


def bell(n, f0):
    return tone(n, [(f0, 1.0, 0.16), (f0 * 2.0, 0.22, 0.08), (f0 * 3.01, 0.08, 0.04)],
                attack(0.004))


def sound_confirm(n):
    buf = [0.0] * n
    place(buf, [v * 0.8 for v in bell(n, 1046.5)], 0.004)
    place(buf, bell(n, 1568.0), 0.095)
    return buf


def sweep(n, f0, f1, dur):
    def fr(tt):
        u = min(tt / dur, 1.0)
        u = u * u * (3 - 2 * u)
        return f0 * (f1 / f0) ** u
    return fr


def sound_open(n):
    dur = n / RATE
    env = lambda tt: math.sin(math.pi * min(tt / 0.018, 0.5)) * (1 - smoothstep(dur * 0.45, dur * 0.95, tt))
    return tone(n, [(sweep(n, 520, 980, 0.12), 1.0, 0.5), (sweep(n, 1040, 1960, 0.12), 0.18, 0.12)], env)


def sound_close(n):
    dur = n / RATE
    env = lambda tt: math.sin(math.pi * min(tt / 0.018, 0.5)) * (1 - smoothstep(dur * 0.4, dur * 0.95, tt))
    return tone(n, [(sweep(n, 900, 480, 0.13), 1.0, 0.5), (sweep(n, 1800, 960, 0.13), 0.16, 0.12)], env)


def sound_event(n):
    buf = [0.0] * n
    place(buf, tone(n, [(1568.0, 1.0, 0.03), (3136.0, 0.2, 0.015)], attack(0.002)), 0.003)
    place(buf, tone(n, [(2093.0, 0.8, 0.035), (4186.0, 0.12, 0.015)], attack(0.002)), 0.04)
    return buf


SOUNDS = (
    # name, length in seconds, synthesiser, reverb amount, Ogg stream serial
    ("tap", 0.383, sound_tap, 18, 4101),
    ("confirm", 0.539, sound_confirm, 30, 4102),
    ("open", 0.314, sound_open, 22, 4103),
    ("close", 0.314, sound_close, 22, 4104),
    ("event", 0.123, sound_event, 12, 4105),
)


def write_wav(path, samples):
    peak = max(1e-9, max(abs(v) for v in samples))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(round(v / peak * 20000))) for v in samples))


def make_sounds(out, tmp):
    audio = os.path.join(out, "web/public/audio")
    os.makedirs(audio, exist_ok=True)
    for name, secs, synth, rev, serial in SOUNDS:
        n = int(round(secs * RATE))
        dry = os.path.join(tmp, f"{name}-dry.wav")
        wet = os.path.join(tmp, f"{name}.wav")
        write_wav(dry, synth(n))
        fade = min(0.05, secs * 0.3)
        # a small room, a gentle top cut, exact length and a fade to silence
        run(["sox", "-R", "-D", "-V1", dry, "-b", "16", wet,
             "lowpass", "7000", "reverb", str(rev), "50", "60", "100", "8",
             "gain", "-n", "-4", "trim", "0", f"{n}s", "fade", "q", "0.002", f"{n}s", str(fade)])
        run(["oggenc", "-Q", "-q", "4", "-s", str(serial), "-o",
             os.path.join(audio, f"{name}.ogg"), wet])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--only", choices=("pictures", "icons", "sounds"))
    ap.add_argument("--out", default=ROOT, help="repository root to write into")
    args = ap.parse_args()
    for tool in ("rsvg-convert", "convert", "sox", "oggenc"):
        if shutil.which(tool) is None:
            sys.exit(f"missing tool: {tool} (install librsvg2-bin imagemagick sox vorbis-tools)")
    with tempfile.TemporaryDirectory() as tmp:
        if args.only in (None, "pictures"):
            make_pictures(args.out, tmp)
        if args.only in (None, "icons"):
            make_icons(args.out, tmp)
        if args.only in (None, "sounds"):
            make_sounds(args.out, tmp)


if __name__ == "__main__":
    main()
