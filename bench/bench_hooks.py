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


def random_blocks(declarations, n, rng, important_share=0.0):
    """n declaration blocks of 3 to 12 declarations drawn from (name, values,
    weight) rows, each marked !important with the given chance."""
    names = [d for d in declarations for _ in range(d[2])]
    out = []
    for _ in range(n):
        decls = []
        for _ in range(rng.randint(3, 12)):
            name, values, _ = rng.choice(names)
            important = " !important" if important_share and rng.random() < important_share else ""
            decls.append(f"{name}: {rng.choice(values)}{important}")
        out.append("; ".join(decls))
    return out


def compare_blocks_with_tinycss2(compile_blocks, texts, target=None):
    """Times the batch hook `compile_blocks` on the blocks joined by line ends
    against tinycss2's parse_declaration_list on each block, checks that both
    count the same declarations and prints the figures and their ratio."""
    import tinycss2

    batch = "\n".join(texts).encode()

    def peer():
        return sum(
            sum(1 for node in tinycss2.parse_declaration_list(t, skip_comments=True, skip_whitespace=True)
                if node.type == "declaration")
            for t in texts)

    engine_s, summary = best(lambda: compile_blocks(batch))
    peer_s, count = best(peer, reps=3)
    assert summary["declarations"] == count, (summary, count)
    d = summary["declarations"]
    print(f"blocks: {summary['blocks']}, declarations: {d}, {len(batch) / 1e6:.2f} MB")
    print(f"engine parse + compile:           {engine_s * 1e3:8.2f} ms  ({engine_s / d * 1e9:7.1f} ns/declaration)")
    print(f"tinycss2 parse_declaration_list:  {peer_s * 1e3:8.2f} ms  ({peer_s / d * 1e9:7.1f} ns/declaration)")
    goal = f" (target at least {target}x)" if target else ""
    print(f"ratio: {peer_s / engine_s:.1f}x{goal}")
