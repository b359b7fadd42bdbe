"""Page images of a PDF file at 150 DPI, one thread, PNG output, timed for
this rasteriser (through the test hooks at $MIRALOTEN_TEST_HOOKS, else
build-tests/), pdftoppm and MuPDF. Shared by the PDF benchmarks; not a
benchmark itself."""
import ctypes
import os
import pathlib
import subprocess
import time

os.environ.setdefault("MIRALOTEN_THREADS", "1")  # one worker, as the oracles run; read once by the library
ROOT = pathlib.Path(__file__).resolve().parents[1]
hooks = ctypes.CDLL(os.environ.get("MIRALOTEN_TEST_HOOKS", str(ROOT / "build-tests" / "libmiraloten_testhooks.so")))
hooks.mqh_pdfraster_render_to_dir.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_char_p,
                                              ctypes.c_size_t]


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def time_page_images(copy, tmp, totals):
    """Adds to totals["miraloten"], ["pdftoppm"] and ["mutool"] the seconds each
    takes to draw every page of the file at copy, writing into the folder tmp."""
    err = ctypes.create_string_buffer(1024)
    totals["miraloten"] += timed(lambda: hooks.mqh_pdfraster_render_to_dir(copy.encode(), 150, tmp.encode(), err,
                                                                          1024))
    totals["pdftoppm"] += timed(lambda: subprocess.run(["pdftoppm", "-r", "150", "-png", copy,
                                                        os.path.join(tmp, "p")], check=True))
    totals["mutool"] += timed(lambda: subprocess.run(["mutool", "draw", "-q", "-T", "1", "-r", "150", "-o",
                                                      os.path.join(tmp, "m-%d.png"), copy], check=True,
                                                     capture_output=True))
