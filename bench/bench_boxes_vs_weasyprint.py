"""1,000 decorated boxes (background colour, a gradient layer, 1 pt rounded
solid borders, an outer shadow) through PdfEngine.render_pdf against
WeasyPrint's write_pdf of the same HTML, in one run: wall time of each, best
of several rounds, with the page counts and the load average (a loaded
machine slows our worker threads more than WeasyPrint's single one). Not a
test.

Two layouts of the same boxes:
- "inline-block": the boxes line up in lines of inline-blocks. Our engine
  keeps lines of inline-blocks off page breaks, so it draws every box on
  one page (most of them past its bottom edge) where WeasyPrint lays out
  about ten pages: the engines do not do the same work.
- "block": block-level boxes stacked one under another (margins on one side
  only, so no margins collapse), which both engines paginate alike, 48 A4
  pages: like for like.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_boxes_vs_weasyprint.py [boxes] [inline-block|block]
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

DECORATION = ("width: 90px; height: 40px; background-color: #eef; "
              "background-image: linear-gradient(#fff, #cde); border: 1pt solid #246; border-radius: 6px; "
              "box-shadow: 2px 2px 4px rgba(0, 0, 0, .4)")
LAYOUTS = {
    "inline-block": "display: inline-block; margin: 6px",
    "block": "display: block; margin: 0 6px 6px",
}


def css_for(layout):
    return "@page { size: A4; margin: 36pt } body { margin: 0 } .b { %s; %s }" % (LAYOUTS[layout], DECORATION)


def best(fn, rounds):
    return bench_hooks.best(fn, rounds)


def pages(data):
    return len(pypdf.PdfReader(io.BytesIO(data)).pages)


def measure(dispatch, engine, layout, count):
    css = css_for(layout)
    html = "<html><body>" + "<div class=b></div>" * count + "</body></html>"
    ours, pdf = best(lambda: dispatch(engine, "PdfEngine.render_pdf", [html, css, None]), 5)
    sheet = weasyprint.CSS(string=css)
    theirs, their_pdf = best(lambda: weasyprint.HTML(string=html).write_pdf(stylesheets=[sheet]), 2)
    load = ", ".join(f"{v:.1f}" for v in os.getloadavg())
    print(f"{count} decorated boxes, {layout}: render_pdf {ours * 1e3:.1f} ms ({len(pdf)} bytes, {pages(pdf)} pages), "
          f"WeasyPrint {theirs * 1e3:.1f} ms ({pages(their_pdf)} pages), {theirs / ours:.1f}x "
          f"(target at least 30x); load average {load}")


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    layouts = [sys.argv[2]] if len(sys.argv) > 2 else list(LAYOUTS)
    dispatch = _miraloten._dispatch
    engine = dispatch(None, "PdfEngine.new", options())
    for layout in layouts:
        measure(dispatch, engine, layout, count)


if __name__ == "__main__":
    main()
