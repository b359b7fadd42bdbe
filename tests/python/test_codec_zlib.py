"""Our inflater and deflater against Python's zlib."""
import ctypes
import os
import random
import subprocess
import sys
import zlib

import pytest

from conftest import ROOT, take_buffer


@pytest.fixture(scope="module")
def z(hooks):
    hooks.mqh_inflate_zlib.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_ulonglong,
                                       ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t),
                                       ctypes.c_char_p, ctypes.c_size_t]
    hooks.mqh_deflate_zlib.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint,
                                       ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
    hooks.mqh_adler32.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    hooks.mqh_crc32.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    hooks.mqh_adler32.restype = ctypes.c_uint
    hooks.mqh_crc32.restype = ctypes.c_uint
    return hooks


def deflate(lib, data, effort=64):
    out, n = ctypes.c_void_p(), ctypes.c_size_t()
    lib.mqh_deflate_zlib(data, len(data), effort, ctypes.byref(out), ctypes.byref(n))
    return take_buffer(lib, out.value, n.value)


def inflate(lib, data, limit=1 << 40):
    out, n = ctypes.c_void_p(), ctypes.c_size_t()
    msg = ctypes.create_string_buffer(256)
    if lib.mqh_inflate_zlib(data, len(data), limit, ctypes.byref(out), ctypes.byref(n), msg, 256):
        return msg.value.decode()
    return take_buffer(lib, out.value, n.value)


def text_like(rng, n):
    words = [bytes(rng.choice(b"etaoinshrdlucmfwyp") for _ in range(rng.randint(1, 9))) for _ in range(400)]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + rng.choice([b" ", b" ", b", ", b".\n"])
    return bytes(out[:n])


def samples():
    rng = random.Random(11)
    yield b""
    yield b"a"
    for n in (2, 3, 257, 131071, 131072, 131073, 262145):
        yield rng.randbytes(n)
    yield text_like(rng, 3 * 1024 * 1024 + 17)
    yield b"\0" * (5 * 1024 * 1024)
    yield (b"abc" * 500000)[: 1 << 20]
    yield bytes(range(256)) * 4096


def test_our_streams_decompress_with_zlib_and_with_us(z):
    for data in samples():
        for effort in (0, 4, 64):
            if effort != 64 and len(data) > 1 << 20:
                continue
            comp = deflate(z, data, effort)
            assert comp[:2] == b"\x78\x01"
            assert zlib.decompress(comp) == data, (len(data), effort)
            assert inflate(z, comp) == data


def skewed_literals(rng, n):
    # Byte frequencies in Fibonacci proportions, shuffled: the Huffman tree of
    # such a block is deeper than the 15 bits a code may take.
    fib = [1, 1]
    while len(fib) < 26:
        fib.append(fib[-1] + fib[-2])
    pool = bytearray()
    for value, count in enumerate(fib):
        pool += bytes([value * 9 + 7]) * max(1, count * n // sum(fib))
    pool = bytearray(pool[:n])
    rng.shuffle(pool)
    return bytes(pool)


def test_sizes_stay_near_zlib_level_6(z):
    # Dynamic-Huffman blocks over lazy matches: within 3% of zlib's default
    # level on text at full effort and on page-content-like operators at both
    # efforts the writer uses; skewed literal counts get length-limited codes
    # that zlib decodes.
    rng = random.Random(4)
    # Page-content-like operators: words placed along lines, as a text page holds them.
    widths = {b"lorem": 27.8, b"ipsum": 28.9, b"dolor": 26.7, b"sit": 13.3, b"amet": 24.4, b"elit": 16.7}
    ops = bytearray()
    for page in range(40):
        for line in range(60):
            x, y = 72.0, 770.0 - line * 12
            while x < 500:
                word = rng.choice(list(widths))
                ops += b"BT /F%d 10 Tf 1 0 0 1 %.2f %.1f Tm (%s) Tj ET\n" % (rng.randrange(2), x, y, word)
                x += widths[word] + 2.78
    ops = bytes(ops)
    for data, efforts in ((text_like(rng, 300000), (64,)), (ops, (4, 64))):
        level6 = len(zlib.compress(data, 6))
        for effort in efforts:
            assert len(deflate(z, data, effort)) <= level6 * 1.03, (effort, len(data))
    for n in (300, 16383, 100000):
        data = skewed_literals(rng, n)
        comp = deflate(z, data, 64)
        assert zlib.decompress(comp) == data
        assert inflate(z, comp) == data


def test_zlib_streams_at_every_level_inflate_to_their_input(z):
    rng = random.Random(3)
    inputs = [b"", b"x", rng.randbytes(70000), text_like(rng, 400000), b"\x07" * 300000]
    for data in inputs:
        for level in range(0, 10):
            comp = zlib.compress(data, level)
            assert inflate(z, comp) == data, (len(data), level)
            assert inflate(z, comp, len(data)) == data
            if data:
                assert inflate(z, comp, len(data) - 1).endswith("decoded output exceeds configured limit")
        for wbits in (9, 12, 15):
            co = zlib.compressobj(6, zlib.DEFLATED, wbits, 9, zlib.Z_FILTERED)
            comp = co.compress(data) + co.flush()
            assert inflate(z, comp) == data


def test_truncations_and_bit_flips_never_pass_silently(z):
    rng = random.Random(9)
    data = text_like(rng, 20000)
    comp = zlib.compress(data, 9)
    for cut in range(0, len(comp), 37):
        r = inflate(z, comp[:cut])
        assert isinstance(r, str) and r.startswith("invalid DEFLATE stream at byte ")
    for _ in range(300):
        bad = bytearray(comp)
        bad[rng.randrange(len(bad))] ^= 1 << rng.randrange(8)
        r = inflate(z, bytes(bad))
        assert isinstance(r, str) or r == data


def test_checksums_agree_with_zlib(z):
    rng = random.Random(5)
    for n in (0, 1, 7, 8, 9, 15, 16, 17, 5551, 5552, 5553, 5569, 65536, 1 << 20, (1 << 20) + 3):
        data = rng.randbytes(n)
        assert z.mqh_adler32(data, n) == zlib.adler32(data)
        assert z.mqh_crc32(data, n) == zlib.crc32(data)
    ff = b"\xff" * 100000
    assert z.mqh_adler32(ff, len(ff)) == zlib.adler32(ff)


SCRIPT = r"""
import ctypes, hashlib, random, sys
lib = ctypes.CDLL(sys.argv[1])
lib.mqh_deflate_zlib.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint,
                                 ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
lib.mqh_free.argtypes = [ctypes.c_void_p]
rng = random.Random(1)
words = [bytes(rng.choice(b"abcdefgh") for _ in range(rng.randint(1, 8))) for _ in range(200)]
data = b" ".join(rng.choice(words) for _ in range(700000))[: 3 * 1024 * 1024 + 5]
h = hashlib.sha256()
for effort in (4, 64):
    out, n = ctypes.c_void_p(), ctypes.c_size_t()
    lib.mqh_deflate_zlib(data, len(data), effort, ctypes.byref(out), ctypes.byref(n))
    h.update(ctypes.string_at(out.value, n.value))
    lib.mqh_free(out.value)
print(h.hexdigest())
"""


def test_output_is_identical_for_every_worker_count(hooks):
    lib_path = hooks._name
    digests = set()
    for threads in ("1", "2", "3", "8"):
        env = dict(os.environ, MIRALOTEN_THREADS=threads)
        out = subprocess.run([sys.executable, "-c", SCRIPT, lib_path], env=env, check=True,
                             capture_output=True, text=True).stdout.strip()
        digests.add(out)
    assert len(digests) == 1


def test_literal_only_block_without_distance_codes(z):
    # Every distance code length is 0 in a block of literals only: valid, and zlib inflates it.
    data = (ROOT / "tests" / "data" / "codec-real" / "literal_only_no_distance_codes.z").read_bytes()
    assert inflate(z, data) == zlib.decompress(data)
