"""Quick start: renders examples/quickstart.html to quickstart.pdf.

    python3 examples/quickstart.py [input.html] [output.pdf]
"""
import pathlib
import sys

import _miraloten

# PdfEngine.new takes its 68 options as a list; these are the defaults a
# caller passes for an A4 engine with the standard fonts (None: not set).
OPTIONS = [None] * 68
for index, value in {6: True, 7: False, 8: True, 9: True, 10: True, 11: True, 48: "overlay", 49: "artifact",
                     50: 0.15, 51: 0.0, 58: False, 59: 4, 60: 50.0, 62: False, 64: False}.items():
    OPTIONS[index] = value

here = pathlib.Path(__file__).resolve().parent
source = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here / "quickstart.html"
target = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else pathlib.Path("quickstart.pdf")

engine = _miraloten._dispatch(None, "PdfEngine.new", OPTIONS)
written = _miraloten._dispatch(engine, "PdfEngine.render_pdf_to_file",
                               [source.read_text(encoding="utf-8"), "@page { margin: 2cm }", str(target), None])
print(f"wrote {target} ({written} bytes)")
