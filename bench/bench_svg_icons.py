"""100 inline SVG icons through render_pdf against WeasyPrint's write_pdf of
the same document, same run: best of three each, and the ratio. Run with
MIRALOTEN_MODULE_DIR pointing at a build with the module. Not a test."""
import os
import sys

sys.path.insert(0, os.environ.get("MIRALOTEN_MODULE_DIR", "build-tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))

import _miraloten  # noqa: E402
import weasyprint  # noqa: E402
from engine_support import options  # noqa: E402

import bench_hooks  # noqa: E402

ICON = ("<svg width='24' height='24' viewBox='0 0 24 24'>"
        "<circle cx='12' cy='12' r='10' fill='none' stroke='#{c:06x}' stroke-width='2'/>"
        "<path d='M8 12 l3 3 l5 -6' fill='none' stroke='#333' stroke-width='2' stroke-linecap='round'/>"
        "<rect x='4' y='18' width='{w}' height='2' fill='#{c:06x}'/></svg>")


def document():
    icons = [ICON.format(c=(i * 2654435761) & 0xFFFFFF, w=4 + i % 16) for i in range(100)]
    return "<html><body><p>" + " ".join(icons) + "</p></body></html>"


def best(step):
    return bench_hooks.best(step, 3)[0]


html = document()
engine = _miraloten._dispatch(None, "PdfEngine.new", options())
ours = best(lambda: _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, "", None]))
theirs = best(lambda: weasyprint.HTML(string=html).write_pdf())
print(f"render_pdf 100 inline SVG icons: {ours * 1e3:.2f} ms")
print(f"weasyprint 100 inline SVG icons: {theirs * 1e3:.2f} ms")
print(f"ratio: {theirs / ours:.1f}x")
