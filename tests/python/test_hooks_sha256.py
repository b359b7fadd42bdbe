import ctypes
import hashlib
import random

import pytest

LENGTHS = list(range(0, 1001)) + [4095, 4096, 4097, 65536 + 55, 65536 + 56, (1 << 20) + 3]


# The chosen compression, and each of the two on its own: the portable code
# and the processor's SHA instructions (where it has them).
@pytest.mark.parametrize("path", ["chosen", "portable", "accelerated"])
def test_sha256_matches_hashlib_on_every_length_to_1000_and_block_edges(hooks, path):
    rng = random.Random(7)
    out = ctypes.create_string_buffer(65)
    hooks.mqh_sha256_hex_using.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p]
    for length in LENGTHS:
        data = rng.randbytes(length)
        if path == "chosen":
            hooks.mqh_sha256_hex(data, ctypes.c_size_t(length), out)
        elif hooks.mqh_sha256_hex_using(int(path == "accelerated"), data, length, out) != 0:
            pytest.skip("this processor has no SHA instructions")
        assert out.value.decode() == hashlib.sha256(data).hexdigest(), length
