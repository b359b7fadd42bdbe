"""Timings of the PDF traces (not a test).

1. The structure trace of a 100 MB PDF (random stream data with the tagging
   tokens spread through it) against twelve `bytes.count` calls over the same
   bytes, read in Python: the trace, reading and parsing included, should take
   at most half of the counts' time.
2. The reading-order trace of a 200-page render against `pdftotext`.
3. `verify_pdf_ua_seed` of that render against its two traces run one after
   the other: within 1.1 times.

Usage: MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_pdf_traces.py
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

import _miraloten  # noqa: E402
from engine_support import options  # noqa: E402

TOKENS = [b"/StructTreeRoot", b"/StructElem", b"/MarkInfo", b"/Marked", b"/MCID", b"/Alt", b"/ActualText",
          b"/Figure", b"/Table", b"/TH", b"/TD", b"/TR"]


def best(f, runs=5):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def big_pdf(path, size=100 * 1024 * 1024):
    """A one-page PDF whose second object is a stream of `size` random bytes
    with a token every 4 KiB."""
    rng = os.urandom(size)
    chunk = bytearray(rng)
    for i, at in enumerate(range(0, size - 32, 4096)):
        token = TOKENS[i % len(TOKENS)]
        chunk[at:at + len(token)] = token
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /Lang (en) >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
    }
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for n, body in objects.items():
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, body)
    offsets[4] = len(out)
    out += b"4 0 obj\n<< /Length %d >>\nstream\n" % len(chunk) + chunk + b"\nendstream\nendobj\n"
    start = len(out)
    out += b"xref\n0 5\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % offsets[n] for n in range(1, 5))
    out += b"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % start
    path.write_bytes(out)


def main():
    folder = pathlib.Path(tempfile.mkdtemp(prefix="bench_pdf_traces_"))
    try:
        big = folder / "big.pdf"
        big_pdf(big)

        def counts():
            data = big.read_bytes()
            return [data.count(t) for t in TOKENS]

        trace = _miraloten._dispatch(None, "export_pdf_structure_trace", [str(big)])
        assert list(trace["token_counts"].values()) == counts()
        t_trace = best(lambda: _miraloten._dispatch(None, "export_pdf_structure_trace", [str(big)]))
        t_count = best(counts)
        print(f"structure trace, 100 MB: {t_trace * 1000:.1f} ms; read + 12 bytes.count: {t_count * 1000:.1f} ms; "
              f"ratio {t_count / t_trace:.2f}x (goal >= 2x)")

        engine = _miraloten._dispatch(None, "PdfEngine.new", options())
        paragraphs = "".join(f"<p>Paragraph {i} carries a sentence of ordinary words for the reader.</p>"
                             for i in range(200 * 53))
        render = folder / "render.pdf"
        render.write_bytes(_miraloten._dispatch(engine, "PdfEngine.render_pdf", [paragraphs, "", None]))
        pages = _miraloten._dispatch(None, "export_pdf_reading_order_trace", [str(render)])["summary"]["page_count"]
        t_reading = best(lambda: _miraloten._dispatch(None, "export_pdf_reading_order_trace", [str(render)]))
        line = f"reading-order trace, {pages} pages: {t_reading * 1000:.1f} ms"
        if shutil.which("pdftotext"):
            t_pdftotext = best(lambda: subprocess.run(["pdftotext", str(render), os.devnull], check=True))
            line += f"; pdftotext: {t_pdftotext * 1000:.1f} ms; ratio {t_reading / t_pdftotext:.2f} (goal <= 1)"
        print(line)

        def both():
            _miraloten._dispatch(None, "export_pdf_structure_trace", [str(render)])
            _miraloten._dispatch(None, "export_pdf_reading_order_trace", [str(render)])

        t_both = best(both)
        t_verify = best(lambda: _miraloten._dispatch(None, "verify_pdf_ua_seed", [str(render), "error"]))
        print(f"verify_pdf_ua_seed: {t_verify * 1000:.1f} ms; its two traces: {t_both * 1000:.1f} ms; "
              f"ratio {t_verify / t_both:.2f} (goal <= 1.1)")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
