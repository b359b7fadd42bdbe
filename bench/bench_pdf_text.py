"""Text of existing PDFs. Page images with their text at 150 DPI, one thread,
PNG output, against pdftoppm and MuPDF; and `extract_pdf_page_texts` pages per
second against pdftotext and pypdf, on the same files (the corpus of the text
tests, whole files). Not a test.

    MIRALOTEN_MODULE_DIR=build-tests MIRALOTEN_TEST_HOOKS=build-tests/libmiraloten_testhooks.so \
        python3 bench/bench_pdf_text.py [PDF...]
"""
import io
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))
if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
import _miraloten  # noqa: E402
import pypdf  # noqa: E402
import test_pdfraster_text as corpus  # noqa: E402
from pdf_page_images import time_page_images, timed  # noqa: E402


def main():
    files = [(p, open(p, "rb").read()) for p in sys.argv[1:]] or corpus.corpus()
    corpus.MAX_PAGES = 10_000
    images = {"miraloten": 0.0, "pdftoppm": 0.0, "mutool": 0.0}
    texts = {"miraloten": 0.0, "pdftotext": 0.0, "pypdf": 0.0}
    pages = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in files:
            copy = os.path.join(tmp, "copy.pdf")
            n = len(corpus.first_pages_copy(data, copy))
            pages += n
            time_page_images(copy, tmp, images)
            texts["miraloten"] += timed(lambda: _miraloten._dispatch(None, "extract_pdf_page_texts", [copy]))
            texts["pdftotext"] += timed(lambda: subprocess.run(["pdftotext", "-q", copy, os.path.join(tmp, "t.txt")],
                                                               check=True))
            texts["pypdf"] += timed(lambda: [p.extract_text() for p in pypdf.PdfReader(copy).pages])
    for title, totals in (("page images", images), ("page texts", texts)):
        print(title)
        for k, v in totals.items():
            print(f"  {k:10s} {pages / v:8.2f} pages/s ({pages} pages, {v:.2f} s)")


if __name__ == "__main__":
    main()
