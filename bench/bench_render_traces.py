"""The render-time traces against render_pdf of the same 200-page document,
the reading-order trace against pdftotext -bbox reading that PDF, and the
text overlap search of 5,000 stacked blocks (one page of the pagination
trace). Not a test: prints milliseconds and ratios.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_render_traces.py
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

import _miraloten  # noqa: E402
from engine_support import options  # noqa: E402

dispatch = _miraloten._dispatch


def best(fn, repeat=3):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


engine = dispatch(None, "PdfEngine.new", options())
paragraphs = "".join(f"<h2>Section {i}</h2><p>Paragraph {i} with plain words that wrap across the page line "
                     f"after line, {'more words ' * 30}end.</p>" for i in range(1500))
html = f"<body>{paragraphs}</body>"
pdf = dispatch(engine, "PdfEngine.render_pdf", [html, "", None])
path = pathlib.Path(tempfile.mkdtemp()) / "bench.pdf"
path.write_bytes(pdf)
pages = len(dispatch(engine, "PdfEngine.export_render_time_reading_order_trace", [html, ""])["pages"])

render = best(lambda: dispatch(engine, "PdfEngine.render_pdf", [html, "", None]))
print(f"{pages} pages: render_pdf {render * 1e3:.1f} ms")
for name in ["reading_order", "structure", "pagination", "font_resolution", "typography_drift",
             "region_text_alignment", "asset_resolution"]:
    t = best(lambda: dispatch(engine, f"PdfEngine.export_render_time_{name}_trace", [html, ""]))
    print(f"  export_render_time_{name}_trace {t * 1e3:.1f} ms, {t / render:.2f}x render_pdf")
combined = best(lambda: dispatch(engine, "PdfEngine.render_pdf_with_glyph_report_and_render_time_reading_order_trace",
                                 [html, ""]))
print(f"  combined render {combined * 1e3:.1f} ms, {combined / render:.2f}x render_pdf")

# The trace's own share: the render-only frame is the structure trace's
# smallest walk; pdftotext reads the written PDF.
pdftotext = best(lambda: subprocess.run(["pdftotext", "-bbox", str(path), "/dev/null"], check=True))
reading = best(lambda: dispatch(engine, "PdfEngine.export_render_time_reading_order_trace", [html, ""]))
structure = best(lambda: dispatch(engine, "PdfEngine.export_render_time_structure_trace", [html, ""]))
print(f"reading-order trace beyond the render: {(reading - structure) * 1e3:.1f} ms; "
      f"pdftotext -bbox of the PDF: {pdftotext * 1e3:.1f} ms")

stacked = "".join(f'<p style="position: absolute; top: 10pt; left: 10pt; margin: 0">block {i}</p>'
                  for i in range(5000))
t = best(lambda: dispatch(engine, "PdfEngine.export_render_time_pagination_trace", [stacked, ""]), 1)
trace = dispatch(engine, "PdfEngine.export_render_time_pagination_trace", [stacked, ""])
base = best(lambda: dispatch(engine, "PdfEngine.export_render_time_structure_trace", [stacked, ""]), 1)
print(f"5,000 stacked blocks: {trace['summary']['text_overlap_count']} overlapping pairs; pagination trace "
      f"{t * 1e3:.1f} ms, of which beyond the render {(t - base) * 1e3:.1f} ms")
