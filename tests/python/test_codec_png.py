"""PNG decoding against Pillow over PngSuite, and our encoder read back by Pillow."""
import ctypes
import io
import pathlib
import random
import struct
import zlib

import numpy as np
import pytest
from PIL import Image

from conftest import ROOT, take_buffer

SUITE = ROOT / "tests" / "data" / "pngsuite"


@pytest.fixture(scope="module")
def lib(hooks):
    hooks.mqh_decode_image.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int, ctypes.POINTER(ctypes.c_void_p),
                                       ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                                       ctypes.POINTER(ctypes.c_uint), ctypes.c_char_p, ctypes.c_size_t]
    hooks.mqh_encode_png.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint, ctypes.c_uint,
                                     ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t),
                                     ctypes.c_char_p, ctypes.c_size_t]
    hooks.mqh_probe_image_size.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_uint),
                                           ctypes.POINTER(ctypes.c_uint), ctypes.c_char_p, ctypes.c_size_t]
    return hooks


def decode(lib, data, png_only=True):
    out, w, h, k = ctypes.c_void_p(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    msg = ctypes.create_string_buffer(256)
    if lib.mqh_decode_image(data, len(data), int(png_only), ctypes.byref(out), ctypes.byref(w), ctypes.byref(h),
                            ctypes.byref(k), msg, 256):
        return msg.value.decode()
    px = take_buffer(lib, out.value, w.value * h.value * 4)
    return np.frombuffer(px, dtype=np.uint8).reshape(h.value, w.value, 4), k.value


def encode(lib, pixels, w, h):
    out, n = ctypes.c_void_p(), ctypes.c_size_t()
    msg = ctypes.create_string_buffer(256)
    if lib.mqh_encode_png(pixels, len(pixels), w, h, ctypes.byref(out), ctypes.byref(n), msg, 256):
        return msg.value.decode()
    return take_buffer(lib, out.value, n.value)


def ihdr(data):
    w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    return w, h, depth, ctype, interlace


def raw_samples(data):
    """Raw samples of a non-interlaced 8- or 16-bit PNG, read with zlib and a
    plain filter reversal: an oracle for the 16-bit rounding that Pillow lacks."""
    w, h, depth, ctype, interlace = ihdr(data)
    assert interlace == 0 and depth in (8, 16)
    ch = {0: 1, 2: 3, 4: 2, 6: 4}[ctype]
    idat, p = b"", 8
    while p < len(data):
        (n,) = struct.unpack(">I", data[p:p + 4])
        if data[p + 4:p + 8] == b"IDAT":
            idat += data[p + 8:p + 8 + n]
        p += n + 12
    raw = zlib.decompress(idat)
    bpp, stride = ch * depth // 8, w * ch * depth // 8
    prev, rows = bytearray(stride), []
    for y in range(h):
        ft, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], prev[x - bpp] if x >= bpp else 0
            if ft == 1:
                line[x] = (line[x] + a) & 255
            elif ft == 2:
                line[x] = (line[x] + b) & 255
            elif ft == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif ft == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    dtype = ">u2" if depth == 16 else "u1"
    return np.frombuffer(b"".join(rows), dtype=dtype).reshape(h, w, ch).astype(np.int64)


def to8(v):
    return ((v * 255 + 32767) // 65535).astype(np.uint8)


VALID = sorted(p for p in SUITE.glob("*.png") if not p.name.startswith("x"))


def test_suite_is_present():
    assert len(VALID) > 150


@pytest.mark.parametrize("path", VALID, ids=lambda p: p.name)
def test_valid_pngsuite_images_match_pillow(lib, path):
    data = path.read_bytes()
    result = decode(lib, data)
    assert not isinstance(result, str), result
    ours, kind = result
    w, h, depth, ctype, interlace = ihdr(data)
    assert kind == {0: 0, 4: 1, 2: 2, 3: 2, 6: 3}[ctype]
    im = Image.open(path)
    im.load()
    if depth == 16:
        # Pillow cuts 16-bit samples to their high byte; we round v * 255 / 65535.
        if interlace == 0:
            raw = raw_samples(data)
            ch = raw.shape[2]
            colour = to8(raw[:, :, :3] if ch >= 3 else np.repeat(raw[:, :, :1], 3, axis=2))
            assert (ours[:, :, :3] == colour).all()
            if ch in (2, 4):
                assert (ours[:, :, 3] == to8(raw[:, :, ch - 1])).all()
            elif "transparency" in im.info:
                t = im.info["transparency"]
                key = raw[:, :, 0] == t if ch == 1 else (raw == np.array(t)).all(axis=2)
                assert (ours[:, :, 3] == np.where(key, 0, 255)).all()
            else:
                assert (ours[:, :, 3] == 255).all()
        else:
            sibling = decode(lib, (SUITE / path.name.replace("basi", "basn")).read_bytes())
            assert (sibling[0] == ours).all()
        ref = np.asarray(im.convert("RGBA")) if im.mode in ("RGB", "RGBA") else None
        if ref is not None:
            assert np.abs(ref.astype(int) - ours.astype(int)).max() <= 1
        return
    ref = np.array(im.convert("RGBA"))
    if ctype == 0 and depth < 8 and "transparency" in im.info:
        # Pillow compares the scaled grey with the raw tRNS value; the key is
        # the raw sample, here raw = grey * (2^depth - 1) / 255.
        m = (1 << depth) - 1
        raw = np.asarray(im.convert("L")).astype(int) * m // 255
        ref[:, :, 3] = np.where(raw == im.info["transparency"], 0, 255)
    assert (ref == ours).all()


CORRUPT = {
    "xc1n0g08.png": "invalid image at byte 24: invalid PNG bit-depth/color-type combination",
    "xc9n2c08.png": "invalid image at byte 24: invalid PNG bit-depth/color-type combination",
    "xcrn0g04.png": "invalid image at byte 0: invalid PNG signature",
    "xcsn0g01.png": "invalid image at byte 148: PNG chunk CRC mismatch",
    "xd0n2c08.png": "invalid image at byte 24: invalid PNG bit-depth/color-type combination",
    "xd3n2c08.png": "invalid image at byte 24: invalid PNG bit-depth/color-type combination",
    "xd9n2c08.png": "invalid image at byte 24: invalid PNG bit-depth/color-type combination",
    "xdtn0g01.png": "invalid image at byte 53: invalid or misplaced IEND",
    "xhdn0g08.png": "invalid image at byte 29: PNG chunk CRC mismatch",
    "xlfn0g04.png": "invalid image at byte 0: invalid PNG signature",
    "xs1n0g01.png": "invalid image at byte 0: invalid PNG signature",
    "xs2n0g01.png": "invalid image at byte 0: invalid PNG signature",
    "xs4n0g01.png": "invalid image at byte 0: invalid PNG signature",
    "xs7n0g01.png": "invalid image at byte 0: invalid PNG signature",
}


def test_every_corrupt_pngsuite_file_is_refused(lib):
    found = sorted(p.name for p in SUITE.glob("x*.png"))
    assert found == sorted(CORRUPT)
    for name, message in CORRUPT.items():
        data = (SUITE / name).read_bytes()
        assert decode(lib, data) == message, name
        sniffed = decode(lib, data, png_only=False)
        assert isinstance(sniffed, str)
        if "signature" in message:
            assert sniffed == "invalid image at byte 0: unrecognized image signature"


def test_probe_agrees_with_pillow(lib):
    w, h = ctypes.c_uint(), ctypes.c_uint()
    msg = ctypes.create_string_buffer(256)
    for path in VALID[::7]:
        data = path.read_bytes()
        assert lib.mqh_probe_image_size(data, len(data), ctypes.byref(w), ctypes.byref(h), msg, 256) == 0
        assert (w.value, h.value) == Image.open(path).size


def test_encoded_pngs_read_back_in_pillow(lib):
    rng = np.random.default_rng(4)
    shapes = [(1, 1), (3, 2), (64, 17), (300, 200)]
    for w, h in shapes:
        cases = [rng.integers(0, 256, (h, w, 4), dtype=np.uint8),
                 np.broadcast_to(rng.integers(0, 256, (1, w, 4), dtype=np.uint8), (h, w, 4)).copy()]
        gy, gx = np.mgrid[0:h, 0:w]
        cases.append(np.stack([gx % 256, gy % 256, (gx + gy) % 256, np.full_like(gx, 200)], axis=2).astype(np.uint8))
        for px in cases:
            png = encode(lib, px.tobytes(), w, h)
            assert png[:8] == b"\x89PNG\r\n\x1a\n"
            import io
            im = Image.open(io.BytesIO(png))
            assert im.mode == "RGBA" and im.size == (w, h)
            assert (np.asarray(im) == px).all()
            back, kind = decode(lib, png)
            assert kind == 3 and (back == px).all()


def reference_filtered(px):
    """The filtered data by the encoder's rule, computed here with numpy: per
    row the five PNG filters, cost the sum of |byte| read as signed, the first
    smallest wins."""
    h, w, _ = px.shape
    raw = px.reshape(h, w * 4).astype(np.int32)
    out = bytearray()
    up = np.zeros(w * 4, np.int32)
    for y in range(h):
        row = raw[y]
        a = np.concatenate([np.zeros(4, np.int32), row[:-4]])
        c = np.concatenate([np.zeros(4, np.int32), up[:-4]])
        p = a + up - c
        pa, pb, pc = abs(p - a), abs(p - up), abs(p - c)
        paeth = np.where((pa <= pb) & (pa <= pc), a, np.where(pb <= pc, up, c))
        cands = [(row - pred) % 256 for pred in (0, a, up, (a + up) // 2, paeth)]
        costs = [int(np.where(f < 128, f, 256 - f).sum()) for f in cands]
        best = costs.index(min(costs))
        out += bytes([best]) + cands[best].astype(np.uint8).tobytes()
        up = row
    return bytes(out)


def idat_payload(png):
    p, z = 8, b""
    while p < len(png):
        (n,) = struct.unpack(">I", png[p:p + 4])
        if png[p + 4:p + 8] == b"IDAT":
            z += png[p + 8:p + 8 + n]
        p += n + 12
    return zlib.decompress(z)


def test_filter_choice_and_bytes_follow_the_rule(lib):
    # Widths around the vector width and its tail, rows repeated, rows near
    # the cost's turning point 128, all-zero and all-white rows.
    rng = np.random.default_rng(11)
    for w in (1, 2, 3, 4, 5, 7, 8, 9, 17, 31, 300):
        h = 9
        rows = [rng.integers(0, 256, (w, 4)), rng.integers(120, 137, (w, 4)), np.zeros((w, 4)),
                np.full((w, 4), 255), rng.choice([0, 1, 127, 128, 129, 255], (w, 4))]
        px = np.stack([rows[i] for i in (0, 0, 1, 2, 2, 3, 3, 4, 1)][:h]).astype(np.uint8)
        png = encode(lib, px.tobytes(), w, h)
        assert idat_payload(png) == reference_filtered(px), w


def test_encoder_splits_idat_at_one_mebibyte(lib):
    # Random pixels barely compress: about 5 MiB of IDAT data.
    w, h = 1024, 1300
    px = np.random.default_rng(1).integers(0, 256, (h, w, 4), dtype=np.uint8)
    png = encode(lib, px.tobytes(), w, h)
    p, sizes = 8, []
    while p < len(png):
        (n,) = struct.unpack(">I", png[p:p + 4])
        if png[p + 4:p + 8] == b"IDAT":
            sizes.append(n)
        p += n + 12
    assert sizes[:-1] == [1 << 20] * (len(sizes) - 1) and 0 < sizes[-1] <= 1 << 20


def test_encoder_refusals(lib):
    assert encode(lib, b"\0" * 3, 1, 1) == "invalid image at byte 0: RGBA buffer length does not match dimensions"
    assert encode(lib, b"", 0, 5) == "invalid image at byte 0: PNG dimensions must be nonzero"
    assert encode(lib, b"", 16384, 16385) == "invalid image at byte 0: PNG dimensions exceed the image limit"


# ---- real-world streams other readers open ----

def literal_only_zlib(data):
    """A zlib stream of one dynamic block that holds only literals and gives
    every distance code the length 0, as RFC 1951 allows: literals of 9 bits
    (code 256 + byte), end-of-block of 1 bit."""
    bits = []

    def put(value, count, msb=False):
        order = range(count - 1, -1, -1) if msb else range(count)
        bits.extend((value >> i) & 1 for i in order)

    put(1, 1), put(2, 2)               # final, dynamic
    put(1, 5), put(0, 5), put(14, 4)   # 258 literal/length codes, 1 distance code, 18 code-length codes
    # Code-length code lengths in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1:
    # 0, 1, 9 and 18 (unused) get 2 bits (codes 00, 01, 10, 11).
    for sym in (16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1):
        put(2 if sym in (0, 1, 9, 18) else 0, 3)
    for length in [9] * 256 + [1, 0, 0]:  # 0-255, end-of-block, 257 unused, the one distance code
        put({0: 0b00, 1: 0b01, 9: 0b10}[length], 2, msb=True)
    for byte in data:
        put(256 + byte, 9, msb=True)
    put(0, 1)                          # end of block
    out = bytearray(b"\x78\x01")
    for i in range(0, len(bits), 8):
        out.append(sum(b << k for k, b in enumerate(bits[i:i + 8])))
    return bytes(out) + zlib.adler32(data).to_bytes(4, "big")


def png_of(ihdr_body, idat, tail=b""):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr_body) + chunk(b"IDAT", idat) + chunk(b"IEND", b"") + tail


def test_literal_only_blocks_and_bytes_after_iend(lib):
    rng = random.Random(4)
    w, h = 13, 7
    rows = b"".join(bytes([rng.randrange(5)]) + rng.randbytes(w * 3) for _ in range(h))
    idat = literal_only_zlib(rows)
    assert zlib.decompress(idat) == rows
    plain = png_of(struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0), idat)
    ref = np.array(Image.open(io.BytesIO(plain)).convert("RGBA"))
    # Bytes after IEND (a newline, another file) are ignored, as Pillow does.
    for tail in (b"", b"\n", plain):
        ours, _ = decode(lib, plain + tail)
        assert (ours == ref).all()


def test_bytes_after_the_image_stream_inside_idat_are_ignored(lib):
    # Like Pillow's padded_idat.png and hopper_idat_after_image_end.png: the
    # IDAT data goes on after the zlib stream's Adler-32. Pillow and libpng
    # decode the image and ignore the rest.
    rng = random.Random(9)
    w, h = 11, 6
    head = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    rows = b"".join(bytes([rng.randrange(5)]) + rng.randbytes(w * 4) for _ in range(h))
    z = zlib.compress(rows, 9)
    ref = np.array(Image.open(io.BytesIO(png_of(head, z))).convert("RGBA"))
    plain = png_of(head, z)
    iend = plain.index(b"IEND") - 4
    stray = struct.pack(">I", 4) + b"IDAT" + bytes(4) + struct.pack(">I", zlib.crc32(b"IDAT" + bytes(4)))
    for data in (png_of(head, z + bytes(32)), png_of(head, z + zlib.compress(b"more rows")),
                 plain[:iend] + stray + plain[iend:]):
        theirs = Image.open(io.BytesIO(data))
        theirs.load()
        ours = decode(lib, data)
        assert not isinstance(ours, str), ours
        assert (ours[0] == ref).all() and (np.array(theirs.convert("RGBA")) == ref).all()
    # A damaged stream is still refused.
    assert decode(lib, png_of(head, z[:-1] + b"\0" + bytes(8))).startswith("invalid image at byte 0: invalid PNG zlib")
