"""Conservation of words over many random documents (a script, not a test):
renders each generated document with render_pdf and prints the seeds whose
PDF misses, doubles or misorders a word, or draws one in the bottom margin.

    python3 bench/conserve_words.py [--seeds N] [--start S] [--jobs J] [--no-columns]

Needs pdftotext (poppler-utils) and the DejaVu fonts (fonts-dejavu-core);
MIRALOTEN_MODULE_DIR names a build folder holding the module to use."""
import argparse
import concurrent.futures
import os
import pathlib
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))
if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])

import _miraloten  # noqa: E402
from engine_support import options  # noqa: E402
from word_documents import check_words, generate  # noqa: E402

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
_engine = None


def run(job):
    seed, columns = job
    global _engine
    if _engine is None:
        _engine = _miraloten._dispatch(None, "PdfEngine.new", options(font_files=[DEJAVU]))
    html, css, expected, margin = generate(seed, columns)
    try:
        pdf = _miraloten._dispatch(_engine, "PdfEngine.render_pdf", [html, css, None])
    except Exception as e:  # a clear error is a fault here too: these documents are all renderable
        return seed, [f"error: {e}"]
    with tempfile.TemporaryDirectory() as d:
        return seed, check_words(pdf, expected, pathlib.Path(d) / "out.pdf", margin)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seeds", type=int, default=2000)
    ap.add_argument("--start", type=int, default=0)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--no-columns", action="store_true", help="plain boxes where multi-column boxes would stand")
    a = ap.parse_args()
    failures = 0
    with concurrent.futures.ProcessPoolExecutor(a.jobs) as pool:
        for seed, faults in pool.map(run, [(s, not a.no_columns) for s in range(a.start, a.start + a.seeds)],
                                  chunksize=8):
            if faults:
                failures += 1
                print(f"seed {seed}: " + "; ".join(faults), flush=True)
    print(f"{a.seeds - failures} of {a.seeds} documents kept every word ({failures} failed)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
