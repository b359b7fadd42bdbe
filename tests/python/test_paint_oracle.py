"""Box painters against independent oracles.

Borders and outlines are painted by our painters into draw commands (through
the raster test hooks), rasterised, and compared with pycairo drawing the
geometry CSS asks for: rings between rounded rectangles whose radii are
scaled down together when adjacent corners overlap, elliptical corners,
inner radii reduced by the side widths, dash and dot patterns. The colour
filter is compared with coloraide's CSS filter functions in sRGB.
"""
import ctypes
import math

import cairo
import numpy as np
import pytest
from coloraide import Color

from test_raster_oracle import compare, render, scene, unpremultiply

SOLID, DOTTED, DASHED, DOUBLE = 0, 1, 2, 3
INK = [0.1, 0.2, 0.6]


def scaled_radii(w, h, radii):
    """CSS overlap scaling: radii as ((rx, ry) x 4) from top-left clockwise."""
    (a, b), (c, d), (e, f), (g, k) = radii
    sums = [(w, a + c), (h, d + f), (w, e + g), (h, k + b)]
    factor = min([1.0] + [length / total for length, total in sums if total > 0])
    return [(rx * factor, ry * factor) for rx, ry in radii]


def rounded_rect(ctx, x, y, w, h, radii):
    """A rounded rectangle path with elliptical corners, clockwise from the top-left corner's end."""
    centres = [(x + radii[0][0], y + radii[0][1]), (x + w - radii[1][0], y + radii[1][1]),
               (x + w - radii[2][0], y + h - radii[2][1]), (x + radii[3][0], y + h - radii[3][1])]
    starts = [math.pi, 1.5 * math.pi, 0.0, 0.5 * math.pi]
    ctx.new_sub_path()
    for (cx, cy), (rx, ry), a0 in zip(centres, radii, starts):
        if rx <= 0 or ry <= 0:
            ctx.line_to(cx, cy)
            continue
        ctx.save()
        ctx.translate(cx, cy)
        ctx.scale(rx, ry)
        ctx.arc(0, 0, 1, a0, a0 + 0.5 * math.pi)
        ctx.restore()
    ctx.close_path()


def reference(width, height, draw):
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    ctx = cairo.Context(surf)
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    ctx.set_source_rgb(*INK)
    draw(ctx)
    stride = surf.get_stride()
    arr = np.frombuffer(surf.get_data(), np.uint8).reshape(height, stride)[:, :width * 4].reshape(height, width, 4)
    return arr[..., [2, 1, 0, 3]].copy()


def ring(box, widths, radii):
    """The border area: the outer rounded box less the padding box."""
    x, y, w, h = box
    top, right, bottom, left = widths
    outer = scaled_radii(w, h, radii)
    inner = [(max(0.0, outer[0][0] - left), max(0.0, outer[0][1] - top)),
             (max(0.0, outer[1][0] - right), max(0.0, outer[1][1] - top)),
             (max(0.0, outer[2][0] - right), max(0.0, outer[2][1] - bottom)),
             (max(0.0, outer[3][0] - left), max(0.0, outer[3][1] - bottom))]

    def draw(ctx):
        rounded_rect(ctx, x, y, w, h, outer)
        rounded_rect(ctx, x + left, y + top, w - left - right, h - top - bottom, inner)
        ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
        ctx.fill()
    return draw


def flat(radii):
    return [v for corner in radii for v in corner]


# box, widths, radii, edge tolerance. Flat inner ellipses (26 x 4 pt) put
# near-horizontal edges where our 4 x 4 samples and cairo's exact coverage
# part by up to 43 levels.
BORDER_CASES = {
    # 10 pt radii on a 15 pt tall box scale to 7.5 pt.
    "overlapping radii scale together": ((10, 10, 100, 15), (3, 3, 3, 3), [(10, 10)] * 4, 40),
    "elliptical corners": ((12, 10, 110, 70), (4, 4, 4, 4), [(24, 12), (10, 22), (16, 16), (30, 8)], 48),
    "radii smaller than the widths": ((10, 10, 100, 60), (9, 9, 9, 9), [(6, 6)] * 4, 40),
    "square and rounded corners": ((8, 8, 90, 50), (5, 5, 5, 5), [(0, 0), (18, 18), (0, 0), (18, 9)], 40),
}


@pytest.mark.parametrize("name", list(BORDER_CASES))
def test_solid_rounded_borders_match_cairo(hooks, name):
    box, widths, radii, tolerance = BORDER_CASES[name]
    width, height = box[0] * 2 + box[2], box[1] * 2 + box[3]
    ours = render(hooks, scene([["ring", *box, list(widths), INK, flat(radii)]], width=width, height=height))
    compare(ours, reference(width, height, ring(box, widths, radii)), edge_tol=tolerance)


def test_unequal_widths_with_radii_match_cairo(hooks):
    box, widths, radii = (10, 10, 120, 70), (2, 6, 3, 8), [(20, 12), (12, 12), (12, 20), (14, 14)]
    ours = render(hooks, scene([["ring", *box, list(widths), INK, flat(radii)]], width=140, height=90))
    compare(ours, reference(140, 90, ring(box, widths, radii)))


def test_outline_with_offset_and_radii_matches_cairo(hooks):
    # A 2 pt outline 3 pt outside a box with 6 pt radii follows the box's
    # corners grown by the offset: outer radii 11, inner 9.
    x, y, w, h = 20, 20, 100, 50
    ours = render(hooks, scene([["outline", x, y, w, h, 2, 3, SOLID, INK, [6] * 8]], width=140, height=90))
    d = 5
    draw = ring((x - d, y - d, w + 2 * d, h + 2 * d), (2, 2, 2, 2), [(11, 11)] * 4)
    compare(ours, reference(140, 90, draw))


def test_rounded_dotted_border_draws_its_dots(hooks):
    # Dots are zero-length dashes with round caps: each must reach the page
    # image as a dot of the border's width, all along a rounded outline.
    x, y, w, h = 10, 10, 100, 60
    ours = unpremultiply(render(hooks, scene([["rounded_stroke", x, y, w, h, 4, DOTTED, INK, [12] * 8]],
                                              width=120, height=80)))
    inked = ours[..., 0] < 128
    assert inked[y:y + 4, x + 20:x + w - 20].any(axis=0).sum() > 20  # top side
    assert inked[y + 20:y + h - 20, x:x + 4].any(axis=1).sum() > 5  # left side
    assert inked.sum() > 200


@pytest.mark.parametrize("style, dash, cap, span", [
    (DASHED, [4, 2], cairo.LINE_CAP_BUTT, (0, 100)),
    (DOTTED, [0, 3.912], cairo.LINE_CAP_ROUND, (1, 99)),
])
def test_dashed_and_dotted_sides_match_cairo(hooks, style, dash, cap, span):
    # A 2 pt top side of 100 pt: dashes [4 2] with butt caps over the whole
    # side; dots fitted to the side, with round caps, from 1 pt to 99 pt.
    x, y = 10, 10
    ours = render(hooks, scene([["borders", x, y, 100, 40, [2, 0, 0, 0], [style, SOLID, SOLID, SOLID],
                                 [INK] * 4, None]], width=120, height=60))

    def draw(ctx):
        ctx.set_line_width(2)
        ctx.set_line_cap(cap)
        ctx.set_dash(dash, 0)
        ctx.move_to(x + span[0], y + 1)
        ctx.line_to(x + span[1], y + 1)
        ctx.stroke()
    compare(ours, reference(120, 60, draw))


# ---------------------------------------------------------------- colour filter

def ours_filter(hooks, amounts, rgb):
    fn = hooks.mqh_paint_filter_color
    fn.argtypes = [ctypes.POINTER(ctypes.c_float)] * 3
    fn.restype = None
    a = (ctypes.c_float * 6)(*amounts)
    c = (ctypes.c_float * 3)(*rgb)
    out = (ctypes.c_float * 3)()
    fn(a, c, out)
    return list(out)


NEUTRAL = dict(saturate=1.0, brightness=1.0, contrast=1.0, invert=0.0, sepia=0.0, hue_rotate=0.0)
# Our fixed order of operations, with coloraide's name for each.
ORDER = [("saturate", "saturate"), ("contrast", "contrast"), ("hue_rotate", "hue-rotate"),
         ("invert", "invert"), ("sepia", "sepia"), ("brightness", "brightness")]


def coloraide_filter(amounts, rgb):
    c = Color("srgb", list(rgb))
    for field, name in ORDER:
        value = amounts[field]
        if abs(value - NEUTRAL[field]) <= 1e-6:
            continue
        if field == "hue_rotate":
            value = math.degrees(value)
        c = c.filter(name, value, space="srgb", out_space="srgb").clip()
    return c.coords()


COLOURS = [(0.2, 0.4, 0.6), (1, 0, 0), (0.9, 0.85, 0.1), (0.05, 0.6, 0.3), (0.5, 0.5, 0.5)]
AMOUNTS = [
    dict(saturate=0.0), dict(saturate=0.35), dict(saturate=2.5), dict(brightness=0.4), dict(brightness=1.7),
    dict(contrast=0.0), dict(contrast=0.6), dict(contrast=1.8), dict(invert=1.0), dict(invert=0.3),
    dict(sepia=1.0), dict(sepia=0.45), dict(hue_rotate=math.pi / 2), dict(hue_rotate=-2.0),
    dict(saturate=0.0, sepia=1.0), dict(contrast=1.4, hue_rotate=1.0, invert=0.2, brightness=1.1),
    dict(saturate=1.6, contrast=0.7, hue_rotate=3.0, invert=0.5, sepia=0.5, brightness=0.9),
]


@pytest.mark.parametrize("amounts", AMOUNTS, ids=lambda a: ",".join(f"{k}={v:g}" for k, v in a.items()))
def test_colour_filter_matches_coloraide(hooks, amounts):
    full = dict(NEUTRAL, **amounts)
    vector = [full[k] for k in ("saturate", "brightness", "contrast", "invert", "sepia", "hue_rotate")]
    for rgb in COLOURS:
        got = ours_filter(hooks, vector, rgb)
        want = coloraide_filter(full, rgb)
        assert got == pytest.approx(want, abs=1e-5), (rgb, got, want)
