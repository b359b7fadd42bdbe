"""Codec throughput against Python's zlib and Pillow, on the same data in the
same process (our side through the test hooks library).

    python3 bench/bench_codec.py build-tests/libmiraloten_testhooks.so
"""
import ctypes
import io
import random
import sys
import time
import zlib

import numpy as np
from PIL import Image


def best(f, reps=5):
    t = 1e9
    for _ in range(reps):
        t0 = time.perf_counter()
        f()
        t = min(t, time.perf_counter() - t0)
    return t


def text_like(n):
    rng = random.Random(1)
    letters = "etaoinshrdlucmfwypvbgkjqxz"
    words = ["".join(letters[min(rng.randrange(26), rng.randrange(26))] for _ in range(rng.randint(1, 9)))
             for _ in range(2000)]
    out = []
    size = 0
    while size < n:
        wd = words[min(rng.randrange(2000), rng.randrange(2000))] + ("\n" if rng.randrange(12) == 0 else " ")
        out.append(wd)
        size += len(wd)
    return "".join(out).encode()[:n]


def image_like(w, h):
    y, x = np.mgrid[0:h, 0:w]
    rng = np.random.default_rng(2)
    flat = ((x // 64 + y // 64) % 3) == 0
    noise = np.where(flat, 0, rng.integers(0, 5, (h, w)))
    px = np.stack([(x * 255 // w + noise) % 256, (y * 255 // h + noise) % 256, ((x + y) // 4) % 256,
                   np.full((h, w), 255)], axis=2)
    return px.astype(np.uint8)


def main(path):
    lib = ctypes.CDLL(path)
    lib.mqh_free.argtypes = [ctypes.c_void_p]
    lib.mqh_deflate_zlib.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint,
                                     ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
    lib.mqh_inflate_zlib.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_ulonglong,
                                     ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t),
                                     ctypes.c_char_p, ctypes.c_size_t]
    lib.mqh_decode_image.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int, ctypes.POINTER(ctypes.c_void_p),
                                     ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                                     ctypes.POINTER(ctypes.c_uint), ctypes.c_char_p, ctypes.c_size_t]

    def ours_deflate(data, effort):
        out, n = ctypes.c_void_p(), ctypes.c_size_t()
        lib.mqh_deflate_zlib(data, len(data), effort, ctypes.byref(out), ctypes.byref(n))
        b = ctypes.string_at(out.value, n.value)
        lib.mqh_free(out.value)
        return b

    def ours_inflate(z, limit):
        out, n = ctypes.c_void_p(), ctypes.c_size_t()
        msg = ctypes.create_string_buffer(256)
        assert lib.mqh_inflate_zlib(z, len(z), limit, ctypes.byref(out), ctypes.byref(n), msg, 256) == 0
        lib.mqh_free(out.value)

    def ours_decode(png):
        out, w, h, k = ctypes.c_void_p(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        msg = ctypes.create_string_buffer(256)
        assert lib.mqh_decode_image(png, len(png), 1, ctypes.byref(out), ctypes.byref(w), ctypes.byref(h),
                                    ctypes.byref(k), msg, 256) == 0
        lib.mqh_free(out.value)

    img = image_like(1024, 2048)
    sets = [("text", text_like(8 << 20)), ("image", img.tobytes())]
    for name, data in sets:
        mb = len(data) / 1e6
        print(f"-- {name}, {len(data)} bytes")
        rows = {}
        for effort in (4, 64):
            z = ours_deflate(data, effort)
            rows[f"ours deflate effort {effort}"] = (mb / best(lambda: ours_deflate(data, effort), 3), len(z))
        for level in (1, 6):
            z = zlib.compress(data, level)
            rows[f"zlib deflate level {level}"] = (mb / best(lambda: zlib.compress(data, level), 3), len(z))
        for label, (rate, size) in rows.items():
            print(f"{label:34s} {rate:9.1f} MB/s   ratio {size / len(data):.3f}")
        r6 = rows["zlib deflate level 6"][0]
        r1 = rows["zlib deflate level 1"][0]
        for effort in (4, 64):
            r = rows[f"ours deflate effort {effort}"][0]
            print(f"  ours effort {effort} / zlib: x{r / r1:.2f} vs level 1, x{r / r6:.2f} vs level 6")
        for level in (1, 6):
            z = zlib.compress(data, level)
            ours = mb / best(lambda: ours_inflate(z, len(data)))
            theirs = mb / best(lambda: zlib.decompress(z))
            print(f"inflate of zlib level {level}: ours {ours:8.1f} MB/s, zlib {theirs:8.1f} MB/s, x{ours / theirs:.2f}")
        zo = ours_deflate(data, 64)
        ours = mb / best(lambda: ours_inflate(zo, len(data)))
        theirs = mb / best(lambda: zlib.decompress(zo))
        print(f"inflate of our stream:  ours {ours:8.1f} MB/s, zlib {theirs:8.1f} MB/s, x{ours / theirs:.2f}")

    buf = io.BytesIO()
    Image.fromarray(img, "RGBA").save(buf, format="PNG")
    png = buf.getvalue()
    mb = img.nbytes / 1e6
    ours = mb / best(lambda: ours_decode(png))
    theirs = mb / best(lambda: np.asarray(Image.open(io.BytesIO(png)).convert("RGBA")))
    print(f"PNG decode (RGBA rate): ours {ours:8.1f} MB/s, Pillow {theirs:8.1f} MB/s, x{ours / theirs:.2f}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build-tests/libmiraloten_testhooks.so")
