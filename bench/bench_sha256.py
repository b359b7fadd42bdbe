"""SHA-256 throughput against hashlib (OpenSSL) on the same buffer in the
same process: the chosen compression (the processor's SHA instructions where
it has them) and the portable code, through the test hooks library.

    python3 bench/bench_sha256.py build-tests/libmiraloten_testhooks.so
"""
import ctypes
import hashlib
import os
import sys
import timeit

SIZE = 64 << 20


def main():
    hooks = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "build-tests/libmiraloten_testhooks.so")
    hooks.mqh_sha256_hex_using.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p]
    data = os.urandom(SIZE)
    out = ctypes.create_string_buffer(65)
    want = hashlib.sha256(data).hexdigest()

    def ours(accelerated):
        def run():
            if hooks.mqh_sha256_hex_using(accelerated, data, SIZE, out) != 0:
                raise SystemExit("no SHA instructions on this processor")
        return run

    rows = [("hashlib (OpenSSL)", lambda: hashlib.sha256(data).digest())]
    if hooks.mqh_sha256_hex_using(1, b"", 0, out) == 0:
        rows.append(("miraloten, SHA instructions", ours(1)))
    rows.append(("miraloten, portable", ours(0)))
    reference = None
    for label, fn in rows:
        fn()
        if label.startswith("miraloten"):
            assert out.value.decode() == want
        mbs = SIZE / min(timeit.repeat(fn, number=1, repeat=7)) / 1e6
        reference = reference or mbs
        print(f"{mbs:10.0f} MB/s  {mbs / reference:5.2f}x hashlib  {label}")


main()
