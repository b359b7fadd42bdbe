"""5,000 nested list items through render_pdf against WeasyPrint's
write_pdf of the same document, same run: best of three each, and the
ratio. Run with MIRALOTEN_MODULE_DIR pointing at a build with the module.
Not a test."""
import os
import sys

sys.path.insert(0, os.environ.get("MIRALOTEN_MODULE_DIR", "build-tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))

import _miraloten  # noqa: E402
import weasyprint  # noqa: E402
from engine_support import options  # noqa: E402

import bench_hooks  # noqa: E402


def document():
    # 1,000 lists of five levels: 5,000 items.
    parts = []
    for i in range(1000):
        parts.append("".join(f"<ol><li>item {i}.{d}" for d in range(5)) + "</li></ol>" * 5)
    return "<html><body>" + "".join(parts) + "</body></html>"


def best(step):
    return bench_hooks.best(step, 3)[0]


html = document()
engine = _miraloten._dispatch(None, "PdfEngine.new", options())
ours = best(lambda: _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, "", None]))
theirs = best(lambda: weasyprint.HTML(string=html).write_pdf())
print(f"render_pdf 5,000 nested list items: {ours * 1e3:.1f} ms")
print(f"weasyprint 5,000 nested list items: {theirs * 1e3:.1f} ms")
print(f"ratio: {theirs / ours:.1f}x")
