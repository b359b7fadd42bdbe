"""Pages per second at 150 DPI, one thread, PNG output: this rasteriser (through
the test hooks) against pdftoppm and MuPDF on the same files, in the page
model of the oracle tests (text blocks cut). Not a test.

    MIRALOTEN_TEST_HOOKS=build-tests/libmiraloten_testhooks.so python3 bench/bench_pdfraster.py [PDF...]
"""
import os
import pathlib
import resource
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
import test_pdfraster_oracles as corpus  # noqa: E402
from pdf_page_images import time_page_images  # noqa: E402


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
            time_page_images(copy, tmp, totals)
    for k, v in totals.items():
        print(f"{k:10s} {pages / v:7.2f} pages/s ({pages} pages, {v:.2f} s)")
    print(f"peak RSS of this process: {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
