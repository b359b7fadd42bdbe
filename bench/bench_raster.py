"""Fills of complex paths against cairo, in the same process, timing the fills
only: thousands of 50-vertex polygons and of glyph-like curve paths, nonzero
and even-odd, on a 2000 x 2000 surface (our side through the test hooks).
For context also dashed strokes of the polygons and a page-filling linear
gradient, timed the same way. Then gradients on an A4 page at 150 dpi
(1240 x 1754): 150 page-filling gradients each under a small clip, a radial
and a half-transparent linear gradient over the page, and a gradient of
100,000 stops (in milliseconds; the clipped page and the radial plus linear
page are the ones held to cairo's speed).

    python3 bench/bench_raster.py build/libmiraloten_testhooks.so
"""
import ctypes
import math
import sys
import time

import cairo
import numpy as np

SIZE = 2000
MOVE, LINE, CUBIC, CLOSE = 0, 1, 3, 4


def polygons(rng, count=3000, vertices=50):
    paths = []
    for _ in range(count):
        cx, cy = rng.uniform(0, SIZE, 2)
        radius = rng.uniform(10, 90)
        angles = np.sort(rng.uniform(0, 2 * math.pi, vertices))
        if rng.random() < 0.5:  # a self-intersecting star order
            angles = rng.permutation(angles)
        r = radius * rng.uniform(0.3, 1.0, vertices)
        pts = np.stack([cx + r * np.cos(angles), cy + r * np.sin(angles)], 1)
        segs = [(MOVE, *pts[0])] + [(LINE, *p) for p in pts[1:]] + [(CLOSE,)]
        paths.append(segs)
    return paths


def glyphs(rng, count=4000):
    """Glyph-like outlines: an outer and an inner contour of cubic curves, 20 to 60 px."""
    paths = []
    for _ in range(count):
        x, y = rng.uniform(0, SIZE - 60, 2)
        s = rng.uniform(20, 60)
        segs = []
        for scale, direction in ((1.0, 1), (0.55, -1)):
            n = int(rng.integers(4, 9))
            angles = np.linspace(0, 2 * math.pi, n, endpoint=False)[::direction]
            rad = s / 2 * scale * rng.uniform(0.7, 1.0, n)
            pts = np.stack([x + s / 2 + rad * np.cos(angles), y + s / 2 + rad * np.sin(angles)], 1)
            segs.append((MOVE, *pts[0]))
            for i in range(n):
                a, b = pts[i], pts[(i + 1) % n]
                bend = rng.uniform(-0.3, 0.3, 2) * s
                c1 = a + (b - a) / 3 + bend
                c2 = a + 2 * (b - a) / 3 + bend
                segs.append((CUBIC, *c1, *c2, *b))
            segs.append((CLOSE,))
        paths.append(segs)
    return paths


def ours(lib, paths, mode, size=(SIZE, SIZE), reps=3):
    flat, ends = [], []
    for p in paths:
        for s in p:
            flat.extend(list(s) + [0.0] * (7 - len(s)))
        ends.append(len(flat) // 7)
    segs = (ctypes.c_float * len(flat))(*flat)
    path_ends = (ctypes.c_uint * len(ends))(*ends)
    checksum = ctypes.c_uint()
    fn = lib.mqh_raster_bench_paint
    fn.restype = ctypes.c_double
    fn.argtypes = [ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_uint), ctypes.c_uint, ctypes.c_uint,
                   ctypes.c_uint, ctypes.c_int, ctypes.POINTER(ctypes.c_uint)]
    return min(fn(segs, path_ends, len(paths), *size, mode, ctypes.byref(checksum)) for _ in range(reps))


PALETTE = [(0.9, 0.2, 0.1, 1), (0.1, 0.5, 0.9, 0.7), (0.2, 0.8, 0.3, 1), (0.5, 0.1, 0.6, 0.5)]


def theirs(paths, mode):
    best = 1e9
    for _ in range(3):
        surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, SIZE, SIZE)
        ctx = cairo.Context(surf)
        ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD if mode == 1 else cairo.FILL_RULE_WINDING)
        ctx.set_line_width(2)
        ctx.set_dash([6, 3])
        total = 0.0
        if mode == 3:
            pattern = cairo.LinearGradient(0, 0, SIZE, SIZE)
            for off, r, g, b in ((0, 1, 0, 0), (0.4, 1, 1, 0), (1, 0, 0, 1)):
                pattern.add_color_stop_rgb(off, r, g, b)
            ctx.set_source(pattern)
            ctx.rectangle(0, 0, SIZE, SIZE)
            t0 = time.perf_counter()
            ctx.fill()
            best = min(best, time.perf_counter() - t0)
            continue
        for i, p in enumerate(paths):
            ctx.set_source_rgba(*PALETTE[i % 4])
            for s in p:
                if s[0] == MOVE:
                    ctx.move_to(s[1], s[2])
                elif s[0] == LINE:
                    ctx.line_to(s[1], s[2])
                elif s[0] == CUBIC:
                    ctx.curve_to(*s[1:])
                else:
                    ctx.close_path()
            t0 = time.perf_counter()
            if mode == 2:
                ctx.stroke()
            else:
                ctx.fill()
            total += time.perf_counter() - t0
        best = min(best, total)
    return best


STOPS = ((0, 1, 0, 0), (0.4, 1, 1, 0), (1, 0, 0, 1))
A4 = (1240, 1754)


def theirs_gradients(mode, size=A4, reps=3):
    """Modes 4 to 6 of the hook, drawn with cairo; seconds of the painting, best of `reps`."""
    w, h = size
    best = 1e9
    for _ in range(1 if mode == 6 else reps):  # cairo takes half a minute over 100,000 stops
        surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
        ctx = cairo.Context(surf)
        t0 = time.perf_counter()
        if mode == 4:
            linear = cairo.LinearGradient(0, 0, w, h)
            for off, r, g, b in STOPS:
                linear.add_color_stop_rgb(off, r, g, b)
            for i in range(150):
                ctx.save()
                ctx.rectangle((i * 97) % max(w - 40, 1), (i * 211) % max(h - 40, 1), 40, 40)
                ctx.clip()
                ctx.set_source(linear)
                ctx.rectangle(0, 0, w, h)
                ctx.fill()
                ctx.restore()
        elif mode == 5:
            radial = cairo.RadialGradient(w / 2, h / 2, 0, w / 2, h / 2, w / 2)
            linear = cairo.LinearGradient(0, 0, w, h)
            for off, r, g, b in STOPS:
                radial.add_color_stop_rgb(off, r, g, b)
                linear.add_color_stop_rgba(off, r, g, b, 0.5)
            for pattern in (radial, linear):
                ctx.set_source(pattern)
                ctx.rectangle(0, 0, w, h)
                ctx.fill()
        else:
            linear = cairo.LinearGradient(0, 0, w, h)
            n = 100000
            for i in range(n):
                linear.add_color_stop_rgb(i / (n - 1), float(i % 3 == 0), float(i % 3 == 1), float(i % 3 == 2))
            t0 = time.perf_counter()  # the stops are set up outside the timing, as ours are
            ctx.set_source(linear)
            ctx.rectangle(0, 0, w, h)
            ctx.fill()
        surf.flush()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    lib = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "build/libmiraloten_testhooks.so")
    rng = np.random.default_rng(1)
    sets = {"50-vertex polygons x3000": polygons(rng), "glyph-like curves x4000": glyphs(rng)}
    print(f"fills on {SIZE} x {SIZE}, seconds in the fills (best of 3); ratio > 1 means faster than cairo")
    for name, paths in sets.items():
        for mode, rule in ((0, "nonzero"), (1, "even-odd")):
            a, b = ours(lib, paths, mode), theirs(paths, mode)
            print(f"  {name:28s} {rule:8s}  ours {a:7.3f}  cairo {b:7.3f}  ratio {b / a:5.2f}x")
    print("for context, timed the same way:")
    for name, paths, mode in (("dashed strokes [6 3] of the polygons", sets["50-vertex polygons x3000"], 2),
                              ("page-filling linear gradient", [], 3)):
        a, b = ours(lib, paths, mode), theirs(paths, mode)
        print(f"  {name:37s}  ours {a:7.3f}  cairo {b:7.3f}  ratio {b / a:5.2f}x")
    print(f"gradients on an A4 page at 150 dpi ({A4[0]} x {A4[1]}), milliseconds (best of 15, 9 and 3):")
    for name, mode, reps in (("150 gradients each under a 40 x 40 clip", 4, 15),
                             ("radial + half-transparent linear", 5, 9), ("linear gradient of 100,000 stops", 6, 3)):
        a, b = ours(lib, [], mode, A4, reps), theirs_gradients(mode, reps=reps)
        print(f"  {name:40s}  ours {a * 1e3:8.2f}  cairo {b * 1e3:9.2f}  ratio {b / a:6.2f}x")


if __name__ == "__main__":
    main()
