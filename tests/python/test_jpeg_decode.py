"""The JPEG decoder against Pillow (libjpeg) as the oracle.

Pixels are not expected to match libjpeg exactly: our inverse DCT is an exact
double-precision transform, chroma is upsampled bilinearly and YCbCr is
converted in doubles, while libjpeg uses integer approximations of each. The
tolerance is a maximum absolute difference of 4 per channel and a mean
absolute difference below 0.5 over all channels. Subsampled images whose
chroma is two samples wide are left out of the comparisons: libjpeg
replicates chroma there instead of interpolating it (with one sample, as in
the 1x1 fixture, both give the same).
"""
import ctypes
import io
import pathlib
import random

import pytest
from PIL import Image, ImageDraw, ImageFilter

from conftest import ROOT, take_buffer

DATA = ROOT / "tests" / "data" / "jpeg"
MAX_DIFF = 4
MAX_MEAN_DIFF = 0.5
KINDS = {0: "Gray", 2: "Rgb", 4: "Cmyk"}


class Decoded:
    def __init__(self, pixels, info):
        self.pixels = pixels
        self.width, self.height, self.adobe_marker, self.adobe_transform, kind = info
        self.kind = KINDS.get(kind, kind)


def decode(hooks, data):
    """Our decoder: a Decoded on success, else the error's display text."""
    hooks.mqh_jpeg_decode.restype = ctypes.c_int
    ptr = ctypes.POINTER(ctypes.c_ubyte)()
    length = ctypes.c_size_t()
    info = (ctypes.c_uint * 5)()
    text = ctypes.create_string_buffer(512)
    ok = hooks.mqh_jpeg_decode(data, ctypes.c_size_t(len(data)), ctypes.byref(ptr), ctypes.byref(length), info,
                               text, ctypes.c_size_t(512))
    if not ok:
        return text.value.decode()
    return Decoded(take_buffer(hooks, ptr, length.value), list(info))


def oracle_rgb(data):
    """Pillow's pixels as RGB bytes. Pillow hands back an Adobe CMYK file
    un-inverted; we map it to RGB the way our decoder does (R = C'K'/255 on
    the stored, inverted values)."""
    im = Image.open(io.BytesIO(data))
    im.load()
    if im.mode == "CMYK":
        raw, out = im.tobytes(), bytearray()
        for i in range(0, len(raw), 4):
            kk = 255 - raw[i + 3]
            out += bytes(((255 - v) * kk + 127) // 255 for v in raw[i:i + 3])
        return im.size, bytes(out)
    return im.size, im.convert("RGB").tobytes()


def assert_close(ours, size, rgb, label):
    assert (ours.width, ours.height) == size, label
    got = ours.pixels
    assert len(got) == size[0] * size[1] * 4, label
    assert all(got[i] == 255 for i in range(3, len(got), 4)), label
    diffs = [abs(got[4 * (i // 3) + i % 3] - rgb[i]) for i in range(len(rgb))]
    assert max(diffs) <= MAX_DIFF, (label, max(diffs))
    assert sum(diffs) / len(diffs) < MAX_MEAN_DIFF, (label, sum(diffs) / len(diffs))


FIXTURES = sorted(p.name for p in DATA.glob("*.jpg"))


@pytest.mark.parametrize("name", FIXTURES)
def test_fixture_matches_pillow(hooks, name):
    data = (DATA / name).read_bytes()
    ours = decode(hooks, data)
    assert isinstance(ours, Decoded), ours
    size, rgb = oracle_rgb(data)
    assert_close(ours, size, rgb, name)
    expected_kind = {"L": "Gray", "RGB": "Rgb", "CMYK": "Cmyk"}[Image.open(io.BytesIO(data)).mode]
    assert ours.kind == expected_kind
    if name.startswith("cmyk"):
        assert (ours.adobe_marker, ours.adobe_transform) == (1, 0)
    else:
        assert (ours.adobe_marker, ours.adobe_transform) == (0, 0)


def test_fixture_set_covers_the_encoder_features():
    names = set(FIXTURES)
    for needed in ["gray_17x9.jpg", "rgb_444.jpg", "rgb_422.jpg", "rgb_420.jpg", "rgb_progressive_420.jpg",
                   "rgb_optimized.jpg", "rgb_restart.jpg", "cmyk_adobe.jpg", "rgb_1x1.jpg", "rgb_4097x2.jpg"]:
        assert needed in names
    assert b"\xff\xdd" in (DATA / "rgb_restart.jpg").read_bytes()
    assert b"\xff\xc2" in (DATA / "rgb_progressive_420.jpg").read_bytes()
    assert b"Adobe" in (DATA / "cmyk_adobe.jpg").read_bytes()


def _picture(width, height, seed):
    rng = random.Random(seed)
    im = Image.new("RGB", (width, height))
    draw = ImageDraw.Draw(im)
    for _ in range(30):
        x0, y0 = rng.randrange(-width, width), rng.randrange(-height, height)
        draw.ellipse([x0, y0, x0 + rng.randrange(1, width + 1), y0 + rng.randrange(1, height + 1)],
                     fill=(rng.randrange(256), rng.randrange(256), rng.randrange(256)))
    return im.filter(ImageFilter.GaussianBlur(1))


# Encoder settings made at test time, over sizes that are not multiples of the
# MCU: quality extremes, every subsampling, progressive with restarts.
GENERATED = [
    (31, 23, "RGB", dict(quality=100, subsampling=0)),
    (31, 23, "RGB", dict(quality=5, subsampling=2)),
    (57, 9, "RGB", dict(quality=95, subsampling=1, progressive=True)),
    (9, 57, "RGB", dict(quality=50, subsampling=2, progressive=True, optimize=True, restart_marker_blocks=1)),
    (70, 70, "L", dict(quality=97, progressive=True, restart_marker_rows=1)),
    (16, 16, "RGB", dict(quality=90, subsampling=2, restart_marker_blocks=1)),
    (25, 19, "CMYK", dict(quality=70, progressive=True)),
    # Hundreds of blocks per component: end-of-band runs span many blocks.
    (300, 200, "RGB", dict(quality=60, subsampling=2, progressive=True)),
    (333, 97, "L", dict(quality=20, progressive=True)),
    (256, 130, "RGB", dict(quality=40, subsampling=0, progressive=True, restart_marker_blocks=7)),
    # High quality progressive: refinement scans with zero runs (ZRL) past
    # coefficients that are already nonzero.
    (171, 64, "L", dict(quality=100, progressive=True)),
    (103, 29, "L", dict(quality=99, progressive=True)),
    (96, 43, "CMYK", dict(quality=97, progressive=True, optimize=True)),
]


@pytest.mark.parametrize("width,height,mode,options", GENERATED)
def test_generated_images_match_pillow(hooks, width, height, mode, options):
    out = io.BytesIO()
    _picture(width, height, width * height).convert(mode).save(out, "JPEG", **options)
    data = out.getvalue()
    ours = decode(hooks, data)
    assert isinstance(ours, Decoded), ours
    size, rgb = oracle_rgb(data)
    assert_close(ours, size, rgb, options)


def _segments(data):
    """Offsets of every marker between segments, up to the first scan data."""
    offsets, pos = [], 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        offsets.append(pos)
        if data[pos + 1] == 0xDA:
            break
        pos += 2 + int.from_bytes(data[pos + 2:pos + 4], "big")
    return offsets


@pytest.mark.parametrize("name", ["rgb_420.jpg", "rgb_progressive_restart.jpg", "cmyk_adobe.jpg"])
def test_cut_files_are_refused_with_the_position_where_input_ends(hooks, name):
    data = (DATA / name).read_bytes()
    cuts = set(_segments(data))
    cuts |= {c + 1 for c in list(cuts)} | {c + 3 for c in list(cuts)} | {c + 5 for c in list(cuts)}
    cuts |= set(range(len(data) - 40, len(data)))
    for cut in sorted(cuts):
        text = decode(hooks, data[:cut])
        assert isinstance(text, str), cut
        assert text.startswith("invalid JPEG at byte "), text
        offset = int(text.split()[4].rstrip(":"))
        assert offset <= cut, (cut, text)
        message = text.split(": ", 1)[1]
        assert message in {"JPEG omits EOI marker", "truncated JPEG segment length", "truncated JPEG segment",
                           "truncated JPEG marker", "truncated JPEG entropy data",
                           "truncated marker in entropy data", "truncated JPEG restart marker",
                           "missing JPEG restart marker", "extra entropy bytes remain after the expected scan units"}, (cut, text)
        if message in {"JPEG omits EOI marker", "truncated JPEG marker", "truncated JPEG entropy data",
                       "truncated marker in entropy data", "truncated JPEG restart marker",
                       "missing JPEG restart marker"}:
            assert offset == cut, (cut, text)


def test_corrupt_bytes_never_crash_and_report_jpeg_errors(hooks):
    data = bytearray((DATA / "rgb_progressive_restart.jpg").read_bytes())
    rng = random.Random(3)
    for _ in range(3000):
        mutated = bytearray(data)
        for _ in range(rng.randrange(1, 4)):
            mutated[rng.randrange(len(mutated))] = rng.choice([0, 0xFF, rng.randrange(256)])
        result = decode(hooks, bytes(mutated))
        if isinstance(result, str):
            assert result.startswith("invalid JPEG at byte "), result
        else:
            assert len(result.pixels) == result.width * result.height * 4


def test_error_display_text(hooks):
    assert decode(hooks, b"\x89PNG") == "invalid JPEG at byte 0: missing SOI marker"
    assert decode(hooks, b"\xff\xd8") == "invalid JPEG at byte 2: JPEG omits EOI marker"



def _marker_offset(data, code):
    return _segments(data)[[data[p + 1] for p in _segments(data)].index(code)]


def _patched(data, offset, value):
    out = bytearray(data)
    out[offset] = value
    return bytes(out)


def test_damaged_pillow_files_name_the_defect_and_its_marker(hooks):
    data = (DATA / "rgb_420.jpg").read_bytes()
    dht, sof, dqt, sos = (_marker_offset(data, code) for code in (0xC4, 0xC0, 0xDB, 0xDA))
    cases = [
        (_patched(data, dht + 4, 0x05), dht, "invalid JPEG Huffman table header"),
        (_patched(data, dqt + 4, 0x07), dqt, "invalid JPEG quantization table header"),
        (_patched(data, sof + 11, 0x50), sof, "invalid JPEG component sampling factor"),
        (_patched(data, sof + 11, 0x44), sof, "JPEG MCU contains more than ten blocks"),
        (_patched(data, sof + 12, 0x04), sof, "JPEG quantization table selector exceeds three"),
        (_patched(data, sof + 4, 12), sof, "only 8-bit JPEG precision is supported"),
        (_patched(data, sof + 1, 0xC3), sof, "unsupported lossless, differential, or arithmetic JPEG frame"),
        (_patched(data, sos + 6, 0x44), sos, "scan Huffman selector exceeds three"),
        (data[:-2], len(data) - 2, "extra entropy bytes remain after the expected scan units"),
        (data[:-2] + b"\xff", len(data) - 1, "truncated JPEG marker"),
    ]
    for damaged, offset, message in cases:
        assert decode(hooks, damaged) == f"invalid JPEG at byte {offset}: {message}", message


# ---- real-world files other readers open (tests/data/codec-real) ----

REAL = ROOT / "tests" / "data" / "codec-real"


def test_bytes_after_eoi_are_ignored(hooks):
    # A trailing newline, as uploads leave them.
    data = (REAL / "jpeg_valid_plus_newline.jpg").read_bytes()
    assert data.endswith(b"\xff\xd9\n")
    size, rgb = oracle_rgb(data)
    assert_close(decode(hooks, data), size, rgb, "newline")
    # A camera's multi-picture file carries further images after the first
    # EOI: the first image decodes.
    first, second = (DATA / "rgb_420.jpg").read_bytes(), (DATA / "rgb_444.jpg").read_bytes()
    for tail in (second, b"\x00", b"\xff\xd9"):
        assert decode(hooks, first + tail).pixels == decode(hooks, first).pixels


def made_ycck(seed):
    """A YCCK JPEG (four components, Adobe transform 2) of a drawn picture:
    Pillow writes the components as given (inverted, as Adobe CMYK), and the
    transform byte then says they are Y, Cb, Cr and K."""
    picture = _picture(45, 30, seed).convert("YCbCr")
    k = Image.linear_gradient("L").resize(picture.size)
    stored = Image.merge("CMYK", [*picture.split(), k])
    buf = io.BytesIO()
    Image.eval(stored, lambda v: 255 - v).save(buf, "JPEG", quality=95, subsampling=0)
    data = bytearray(buf.getvalue())
    app14 = data.index(b"Adobe")
    assert data[app14 + 11] == 0
    data[app14 + 11] = 2
    return bytes(data)


@pytest.mark.parametrize("source", ["codec-real", "made"])
def test_ycck_colours_match_pillow(hooks, source):
    data = (REAL / "ycck_adobe_transform2.jpg").read_bytes() if source == "codec-real" else made_ycck(3)
    ours = decode(hooks, data)
    assert (ours.kind, ours.adobe_marker, ours.adobe_transform) == ("Cmyk", 1, 2)
    size, rgb = oracle_rgb(data)
    assert_close(ours, size, rgb, source)
