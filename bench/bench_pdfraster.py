"""Pages per second at 150 DPI, one thread, PNG output: this rasteriser (through
the test hooks) against pdftoppm and MuPDF on the same files, in the page
model of the oracle tests (text blocks cut). Not a test.

    MIRALOTEN_TEST_HOOKS=build-tests/libmiraloten_testhooks.so python3 bench/bench_pdfraster.py [PDF...]
"""
import ctypes
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
import test_pdfraster_oracles as corpus  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[1]
hooks = ctypes.CDLL(os.environ.get("MIRALOTEN_TEST_HOOKS", str(ROOT / "build-tests" / "libmiraloten_testhooks.so")))
hooks.mqh_pdfraster_render_to_dir.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_char_p,
                                              ctypes.c_size_t]


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    files = [(p, open(p, "rb").read()) for p in sys.argv[1:]] or corpus.corpus()
    corpus.MAX_PAGES = 10_000
    totals = {"miraloten": 0.0, "pdftoppm": 0.0, "mutool": 0.0}
    pages = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in files:
            copy = os.path.join(tmp, "copy.pdf")
            n = len(corpus.page_model_copy(data, copy))
            pages += n
            err = ctypes.create_string_buffer(1024)
            totals["miraloten"] += timed(lambda: hooks.mqh_pdfraster_render_to_dir(copy.encode(), 150, tmp.encode(), err,
                                                                                  1024))
            totals["pdftoppm"] += timed(lambda: subprocess.run(["pdftoppm", "-r", "150", "-png", copy,
                                                                os.path.join(tmp, "p")], check=True))
            totals["mutool"] += timed(lambda: subprocess.run(["mutool", "draw", "-q", "-T", "1", "-r", "150", "-o",
                                                              os.path.join(tmp, "m-%d.png"), copy], check=True,
                                                             capture_output=True))
    for k, v in totals.items():
        print(f"{k:10s} {pages / v:7.2f} pages/s ({pages} pages, {v:.2f} s)")
    print(f"peak RSS of this process: {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
