"""Hostile documents end in a PDF or an engine error, with bounded memory:
deep nesting, one huge paragraph, a stylesheet at the 64 MiB limit. Each
runs in its own process so that its peak memory can be read."""
import json
import os
import subprocess
import sys

import pytest

SCRIPT = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
import _miraloten
from engine_support import options
case = sys.argv[2]
html, css = {
    "nested": lambda: ("<div>" * 10000 + "deep" + "</div>" * 10000, ""),
    "paragraph": lambda: ("<p>" + "word " * (5 * 1024 * 1024 // 5) + "</p>", ""),
    "stylesheet": lambda: ("<p>x</p>", ("p{color:red}" * (64 * 1024 * 1024 // 12)).ljust(64 * 1024 * 1024)),
    "stylesheet_over": lambda: ("<p>x</p>", "p{color:red}" * (64 * 1024 * 1024 // 12 + 1)),
}[case]()
e = _miraloten._dispatch(None, "PdfEngine.new", options())
try:
    pdf = _miraloten._dispatch(e, "PdfEngine.render_pdf", [html, css, None])
    outcome = "pdf" if pdf.startswith(b"%PDF-") else "bad"
except ValueError as err:
    outcome = "error: " + str(err)
# The peak of this process's own memory (ru_maxrss can carry the parent's
# peak over the exec).
peak_kb = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:"))
print(json.dumps({"outcome": outcome, "rss_mb": peak_kb // 1024}))
"""


@pytest.mark.parametrize("case, rss_limit_mb", [
    ("nested", 200), ("paragraph", 600), ("stylesheet", 1500), ("stylesheet_over", 1000)])
def test_hostile_documents_end_in_a_pdf_with_bounded_memory(case, rss_limit_mb):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", SCRIPT, os.path.dirname(__file__), case], env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    result = json.loads(run.stdout.splitlines()[-1])
    assert result["outcome"] == "pdf"
    assert result["rss_mb"] < rss_limit_mb
