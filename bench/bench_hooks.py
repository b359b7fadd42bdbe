"""Shared pieces of the Python benchmarks that call the test hooks: loading
the hooks library, calling a text-in, JSON-out hook, and the best of a few
timed runs."""
import ctypes
import json
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def load_hooks():
    """The hooks library named on the command line, else the build folder's."""
    path = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "libmiraloten_testhooks.so"
    lib = ctypes.CDLL(str(path))
    lib.mqh_free.argtypes = [ctypes.c_void_p]
    return lib


def json_hook(lib, name):
    """A callable that hands bytes to the hook and reads its JSON answer."""
    fn = getattr(lib, name)
    fn.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p

    def call(data):
        n = ctypes.c_size_t()
        ptr = fn(data, len(data), ctypes.byref(n))
        try:
            return json.loads(ctypes.string_at(ptr, n.value))
        finally:
            lib.mqh_free(ptr)

    return call


def best(f, reps=5):
    """The shortest of `reps` runs in seconds, and the last result."""
    t = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        result = f()
        t = min(t, time.perf_counter() - t0)
    return t, result
