#!/usr/bin/env python3
"""JPEG decode speed against Pillow (libjpeg) on the same images in one run.

Not a test: prints compressed MB/s and megapixels/s for both decoders and
their ratio. Uses the test hooks library (MIRALOTEN_TEST_HOOKS, else
build-tests/libmiraloten_testhooks.so; build it in Release).
    python3 bench/bench_jpeg.py [--repeat N]
"""
import argparse
import ctypes
import io
import os
import pathlib
import random
import time

from PIL import Image, ImageDraw, ImageFilter

ROOT = pathlib.Path(__file__).resolve().parents[1]


def load_hooks():
    path = os.environ.get("MIRALOTEN_TEST_HOOKS") or str(ROOT / "build-tests" / "libmiraloten_testhooks.so")
    lib = ctypes.CDLL(path)
    lib.mqh_free.argtypes = [ctypes.c_void_p]
    lib.mqh_jpeg_decode.restype = ctypes.c_int
    return lib


def ours(lib, data):
    ptr = ctypes.POINTER(ctypes.c_ubyte)()
    length = ctypes.c_size_t()
    info = (ctypes.c_uint * 5)()
    text = ctypes.create_string_buffer(256)
    if not lib.mqh_jpeg_decode(data, ctypes.c_size_t(len(data)), ctypes.byref(ptr), ctypes.byref(length), info,
                               text, ctypes.c_size_t(256)):
        raise RuntimeError(text.value.decode())
    lib.mqh_free(ptr)


def pillow(data):
    im = Image.open(io.BytesIO(data))
    im.load()


def photo(width, height, seed=1):
    """A photo-like picture: soft shapes, edges and sensor-like noise."""
    rng = random.Random(seed)
    im = Image.new("RGB", (width, height), (120, 140, 160))
    draw = ImageDraw.Draw(im)
    for _ in range(300):
        x, y = rng.randrange(width), rng.randrange(height)
        r = rng.randrange(10, width // 6)
        draw.ellipse([x - r, y - r, x + r, y + r], fill=(rng.randrange(256), rng.randrange(256), rng.randrange(256)))
    im = im.filter(ImageFilter.GaussianBlur(3))
    noise = Image.effect_noise((width, height), 24).convert("RGB")
    return Image.blend(im, noise, 0.15)


CASES = [
    ("baseline 4:2:0 q90", "RGB", dict(quality=90, subsampling=2)),
    ("baseline 4:4:4 q95", "RGB", dict(quality=95, subsampling=0)),
    ("progressive 4:2:0 q85", "RGB", dict(quality=85, subsampling=2, progressive=True)),
    ("optimised + restarts 4:2:2 q80", "RGB", dict(quality=80, subsampling=1, optimize=True, restart_marker_rows=1)),
    ("grayscale q90", "L", dict(quality=90)),
    ("CMYK (Adobe) q90", "CMYK", dict(quality=90)),
]


def timed(fn, data, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn(data)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--size", default="2048x1536")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    lib = load_hooks()
    base = photo(width, height)
    mp = width * height / 1e6
    print(f"{width}x{height} ({mp:.2f} MP), best of {args.repeat}")
    print(f"{'image':32} {'KB':>7} {'ours MB/s':>10} {'ours MP/s':>10} {'Pillow MB/s':>12} {'Pillow MP/s':>12} {'ours/Pillow':>12}")
    ratios = []
    for label, mode, options in CASES:
        out = io.BytesIO()
        base.convert(mode).save(out, "JPEG", **options)
        data = out.getvalue()
        t_ours = timed(lambda d: ours(lib, d), data, args.repeat)
        t_pil = timed(pillow, data, args.repeat)
        mb = len(data) / 1e6
        ratio = t_pil / t_ours
        ratios.append(ratio)
        print(f"{label:32} {len(data) / 1024:7.0f} {mb / t_ours:10.1f} {mp / t_ours:10.1f} {mb / t_pil:12.1f} "
              f"{mp / t_pil:12.1f} {ratio:12.2f}")
    geo = 1.0
    for r in ratios:
        geo *= r
    print(f"geometric mean speed ratio ours/Pillow: {geo ** (1 / len(ratios)):.2f}")


if __name__ == "__main__":
    main()
