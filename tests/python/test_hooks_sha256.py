import ctypes
import hashlib
import random


def test_sha256_matches_hashlib_on_every_length_to_1000_and_block_edges(hooks):
    rng = random.Random(7)
    out = ctypes.create_string_buffer(65)
    for length in list(range(0, 1001)) + [4095, 4096, 4097, 65536 + 55, 65536 + 56]:
        data = rng.randbytes(length)
        hooks.mqh_sha256_hex(data, ctypes.c_size_t(length), out)
        assert out.value.decode() == hashlib.sha256(data).hexdigest(), length
