"""Decoded pixels of photo-like images pinned by SHA-256.

The images are encoded by Pillow (libjpeg) in the kinds that matter for
speed work: baseline and progressive, every common subsampling, restart
intervals, grayscale and Adobe CMYK. A change to a single output pixel fails.
The digest of the encoded file is pinned too: where another libjpeg encodes
differently, the case is skipped rather than compared against other bytes.
"""
import hashlib
import io
import random

import pytest
from PIL import Image, ImageDraw, ImageFilter

from test_jpeg_decode import Decoded, decode


def photo(width, height, seed):
    rng = random.Random(seed)
    im = Image.new("RGB", (width, height), (120, 140, 160))
    draw = ImageDraw.Draw(im)
    for _ in range(60):
        x, y = rng.randrange(width), rng.randrange(height)
        r = rng.randrange(5, width // 5)
        draw.ellipse([x - r, y - r, x + r, y + r], fill=(rng.randrange(256), rng.randrange(256), rng.randrange(256)))
    im = im.filter(ImageFilter.GaussianBlur(2))
    noise = Image.frombytes("RGB", (width, height), bytes(rng.randrange(256) for _ in range(width * height * 3)))
    return Image.blend(im, noise, 0.12)


# name: (size, mode, save options, file digest, pixel digest)
CASES = {
    "baseline 4:2:0": ((517, 389), "RGB", dict(quality=90, subsampling=2),
        "8fdd54e009f227e3fdb728fc14e25c25da0f0cc9ec9f0d1387dfddde20831886",
        "7c6be981766c50af13e212abb590295366bbc27affad3674e67f93f4eb277208"),
    "baseline 4:4:4": ((400, 300), "RGB", dict(quality=95, subsampling=0),
        "0c3cbf3bfc490ad743594c5a7179451269566f18d9c70d21076a1c6c4bc1166e",
        "5d94f0ca463bb123fcda49aa071194fb52050ba2083fa9bdd0d2e8de8f259def"),
    "progressive 4:2:0": ((333, 251), "RGB", dict(quality=85, subsampling=2, progressive=True),
        "2a0b4c428ac8e3c78381e15b62d418e2501d065fdef752eab062cf94864967f4",
        "c362f2b5049eca335bc490b37db2846c00953500672ff50c099a23a8a84178d6"),
    "progressive 4:4:4": ((256, 200), "RGB", dict(quality=92, subsampling=0, progressive=True),
        "0a79b247727b0f0318ffb57b0fd00282cd53294b6b5fbbd3b14f7ae16e8e85a2",
        "eb45ae18f2d94ec5d28e2b9822d9e775c894afa84377ca3eeb72b30e8b5e47d2"),
    "optimised restarts 4:2:2": ((365, 243), "RGB", dict(quality=80, subsampling=1, optimize=True,
                                                                    restart_marker_rows=1),
        "23c4111b00d42fad08b361b59516bbb4d1bd9e49d9676b9b8e6e3ee220d9c2b9",
        "3cb06d316466ceb323c40a3155b1b4ecc3322f20dad74f23f90c0c813db5134d"),
    "grayscale": ((421, 317), "L", dict(quality=90),
        "16cd4ac04caa1a43b36884f5d09210986b750633304c624fe096fa6169b47792",
        "a1ca95e96ffcf089537aca84bcded1840eccb70f51df1cc634fb7749bd242f95"),
    "grayscale progressive": ((300, 211), "L", dict(quality=75, progressive=True),
        "9515db5749a00b88da28c58dc7bac40fa84b35b82b3470bc751a89fc078b2cbf",
        "c485f6e2e2b85f64a6a7bbd0db13d57437a986e00ac6766ad66f16614f6390a9"),
    "cmyk adobe": ((277, 191), "CMYK", dict(quality=90),
        "c58f2978b20df1426913a3abe8a42e5a36efbdd4affe30e6bf867856302eb732",
        "25d2ea023fa83f1827c9c84ceecfe4ceeb82c3687d2b07db10c0dc0a33d33d13"),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_pixels_are_pinned(hooks, name):
    (width, height), mode, options, file_digest, pixel_digest = CASES[name]
    out = io.BytesIO()
    photo(width, height, seed=len(name)).convert(mode).save(out, "JPEG", **options)
    data = out.getvalue()
    got_file = hashlib.sha256(data).hexdigest()
    if got_file != file_digest:
        pytest.skip(f"this libjpeg encodes {name} differently ({got_file})")
    ours = decode(hooks, data)
    assert isinstance(ours, Decoded), ours
    assert (ours.width, ours.height) == (width, height)
    assert hashlib.sha256(ours.pixels).hexdigest() == pixel_digest, name
