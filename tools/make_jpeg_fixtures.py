#!/usr/bin/env python3
"""Writes the small JPEG fixtures of tests/data/jpeg/ with Pillow (libjpeg).

Each fixture is a deterministic synthetic picture (blurred ellipses) saved with
the encoder options named in FIXTURES. Run from the repository root:
    python3 tools/make_jpeg_fixtures.py
"""
import pathlib
import random

from PIL import Image, ImageDraw, ImageFilter

OUT = pathlib.Path(__file__).resolve().parents[1] / "tests" / "data" / "jpeg"


def picture(width, height, mode, seed=1):
    rng = random.Random(seed)
    im = Image.new("RGB", (width, height), (128, 128, 128))
    draw = ImageDraw.Draw(im)
    for _ in range(40):
        x0 = rng.randrange(-width, width)
        y0 = rng.randrange(-height, height)
        box = [x0, y0, x0 + rng.randrange(1, width + 1), y0 + rng.randrange(1, height + 1)]
        draw.ellipse(box, fill=(rng.randrange(256), rng.randrange(256), rng.randrange(256)))
    # Some hard edges survive the blur so that AC coefficients stay busy.
    im = im.filter(ImageFilter.GaussianBlur(1.5))
    for _ in range(6):
        x, y = rng.randrange(width), rng.randrange(height)
        draw = ImageDraw.Draw(im)
        draw.rectangle([x, y, x + 3, y + 2], fill=(rng.randrange(256), 0, rng.randrange(256)))
    return im.convert(mode)


# name: (width, height, mode, save options)
FIXTURES = {
    "gray_17x9.jpg": (17, 9, "L", dict(quality=85)),
    "gray_progressive.jpg": (40, 24, "L", dict(quality=85, progressive=True)),
    "rgb_444.jpg": (33, 21, "RGB", dict(quality=90, subsampling=0)),
    "rgb_422.jpg": (33, 21, "RGB", dict(quality=90, subsampling=1)),
    "rgb_420.jpg": (33, 21, "RGB", dict(quality=90, subsampling=2)),
    "rgb_420_17x9.jpg": (17, 9, "RGB", dict(quality=75, subsampling=2)),
    "rgb_progressive_420.jpg": (48, 40, "RGB", dict(quality=85, subsampling=2, progressive=True)),
    "rgb_progressive_444.jpg": (24, 17, "RGB", dict(quality=95, subsampling=0, progressive=True)),
    "rgb_optimized.jpg": (33, 21, "RGB", dict(quality=80, subsampling=2, optimize=True)),
    "rgb_restart.jpg": (41, 35, "RGB", dict(quality=80, subsampling=2, restart_marker_blocks=3)),
    "rgb_progressive_restart.jpg": (41, 35, "RGB", dict(quality=80, subsampling=2, progressive=True,
                                                         restart_marker_blocks=2)),
    "rgb_1x1.jpg": (1, 1, "RGB", dict(quality=75, subsampling=2)),
    "gray_1x1.jpg": (1, 1, "L", dict(quality=75)),
    "rgb_4097x2.jpg": (4097, 2, "RGB", dict(quality=60, subsampling=2)),
    "cmyk_adobe.jpg": (20, 14, "CMYK", dict(quality=90)),
    "cmyk_progressive.jpg": (20, 14, "CMYK", dict(quality=90, progressive=True)),
}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for index, (name, (width, height, mode, options)) in enumerate(sorted(FIXTURES.items())):
        picture(width, height, mode, seed=index + 1).save(OUT / name, "JPEG", **options)


if __name__ == "__main__":
    main()
