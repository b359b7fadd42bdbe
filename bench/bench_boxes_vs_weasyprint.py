"""1,000 decorated boxes (background colour, a gradient layer, 1 pt rounded
solid borders, an outer shadow) through PdfEngine.render_pdf against
WeasyPrint's write_pdf of the same HTML, in one run: wall time of each, best
of several rounds, with the page counts and the load average (a loaded
machine slows our worker threads more than WeasyPrint's single one). Not a
test.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_boxes_vs_weasyprint.py [boxes]
"""
import io
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
sys.path.insert(0, str(ROOT / "tests" / "python"))

import _miraloten  # noqa: E402
import pypdf  # noqa: E402
import weasyprint  # noqa: E402
from engine_support import options  # noqa: E402

import bench_hooks  # noqa: E402

CSS = ("@page { size: A4; margin: 36pt } body { margin: 0 } "
       ".b { display: inline-block; width: 90px; height: 40px; margin: 6px; background-color: #eef; "
       "background-image: linear-gradient(#fff, #cde); border: 1pt solid #246; border-radius: 6px; "
       "box-shadow: 2px 2px 4px rgba(0, 0, 0, .4) }")


def best(fn, rounds):
    return bench_hooks.best(fn, rounds)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    html = "<html><body>" + "<div class=b></div>" * count + "</body></html>"
    dispatch = _miraloten._dispatch
    engine = dispatch(None, "PdfEngine.new", options())
    ours, pdf = best(lambda: dispatch(engine, "PdfEngine.render_pdf", [html, CSS, None]), 5)
    sheet = weasyprint.CSS(string=CSS)
    theirs, their_pdf = best(lambda: weasyprint.HTML(string=html).write_pdf(stylesheets=[sheet]), 2)

    def pages(data):
        return len(pypdf.PdfReader(io.BytesIO(data)).pages)

    load = ", ".join(f"{v:.1f}" for v in os.getloadavg())
    print(f"{count} decorated boxes: render_pdf {ours * 1e3:.1f} ms ({len(pdf)} bytes, {pages(pdf)} pages), "
          f"WeasyPrint {theirs * 1e3:.1f} ms ({pages(their_pdf)} pages), {theirs / ours:.1f}x "
          f"(target at least 30x); load average {load}")


if __name__ == "__main__":
    main()
