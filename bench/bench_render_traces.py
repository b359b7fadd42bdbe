"""The render-time traces against render_pdf of the same 200-page document,
the reading-order trace against pdftotext -bbox reading that PDF, and the
text overlap search of 5,000 stacked blocks (one page of the pagination
trace), then the peak memory per link of each render-time trace over a
document of N `<a href>` links (each run in a child process, peak RSS from
its VmHWM). Not a test: prints milliseconds, ratios and bytes.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_render_traces.py [--links 20000,100000,400000]
"""
import json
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

TRACES = ["reading_order", "structure", "pagination", "font_resolution", "typography_drift",
          "region_text_alignment", "asset_resolution"]
COMBINED = "PdfEngine.render_pdf_with_glyph_report_and_render_time_reading_order_trace"


def link_document(n):
    return "<body>" + "".join(f'<p><a href="https://example.com/page/{i}">link {i}</a></p>' for i in range(n)) + "</body>"


def peak_child(kind, n):
    """Runs in a child: one trace of an n-link document; prints the peak RSS in KiB."""
    engine = dispatch(None, "PdfEngine.new", options())
    html = link_document(n)
    if kind == "render_pdf":
        result = dispatch(engine, "PdfEngine.render_pdf", [html, "", None])
    elif kind == "combined":
        result = dispatch(engine, COMBINED, [html, ""])
    else:
        result = dispatch(engine, f"PdfEngine.export_render_time_{kind}_trace", [html, ""])
    del result
    # VmHWM starts afresh at exec; getrusage's maxrss would carry the parent's.
    status = pathlib.Path("/proc/self/status").read_text()
    print(json.dumps(int(next(line.split()[1] for line in status.splitlines() if line.startswith("VmHWM:")))))


def peak_kib(kind, n):
    out = subprocess.run([sys.executable, __file__, "--child", kind, str(n)], capture_output=True, text=True,
                         check=True, env=os.environ)
    return json.loads(out.stdout.strip().splitlines()[-1])


def memory_per_link(counts):
    # The interpreter, module and engine alone: subtracted from each peak.
    floor = peak_kib("render_pdf", 1)
    print(f"peak RSS per link beyond the {floor / 1024:.0f} MB floor (bytes/link):")
    kinds = ["render_pdf", *TRACES, "combined"]
    print("  " + "links".rjust(8) + "".join(k[:12].rjust(14) for k in kinds))
    for n in counts:
        row = [(peak_kib(k, n) - floor) * 1024 / n for k in kinds]
        print("  " + str(n).rjust(8) + "".join(f"{v:14.0f}" for v in row), flush=True)


if len(sys.argv) > 1 and sys.argv[1] == "--child":
    peak_child(sys.argv[2], int(sys.argv[3]))
    sys.exit(0)
LINKS = [20000, 100000]
if len(sys.argv) > 2 and sys.argv[1] == "--links":
    LINKS = [int(v) for v in sys.argv[2].split(",")]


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
for name in TRACES:
    t = best(lambda: dispatch(engine, f"PdfEngine.export_render_time_{name}_trace", [html, ""]))
    print(f"  export_render_time_{name}_trace {t * 1e3:.1f} ms, {t / render:.2f}x render_pdf")
combined = best(lambda: dispatch(engine, COMBINED, [html, ""]))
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

memory_per_link(LINKS)
