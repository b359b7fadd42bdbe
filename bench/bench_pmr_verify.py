#!/usr/bin/env python3
"""PdfEngine.verify_paged_media_rank_html of the 200-page acceptance document
through _dispatch, against the engine's parse of the same HTML (bench_pmr_audit,
same run), and the staging, hashing and removal of a 1 MB HTML. Not a test.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_pmr_verify.py [path/to/bench_pmr_audit]
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
sys.path.insert(0, str(ROOT / "tests" / "python"))

import test_render_acceptance as acceptance  # noqa: E402
from engine_support import options  # noqa: E402
from test_boundary_support import dispatch  # noqa: E402


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build-tests" / "bench_pmr_audit")
    html, css = acceptance.long_document()
    with tempfile.NamedTemporaryFile("w", suffix=".html", delete=False) as f:
        f.write(html)
    try:
        native = json.loads(subprocess.run([binary, f.name], check=True, capture_output=True, text=True).stdout)
    finally:
        os.unlink(f.name)
    engine = dispatch(None, "PdfEngine.new", options(document_lang="en", document_title="T"))
    args = [html, css, "strict", "error", 0, 0, 200, 200, None, {"page_count": 200}, None]
    dispatch(engine, "PdfEngine.verify_paged_media_rank_html", args)
    best = 1e9
    for _ in range(7):
        t0 = time.perf_counter()
        dispatch(engine, "PdfEngine.verify_paged_media_rank_html", args)
        best = min(best, time.perf_counter() - t0)
    print(f"HTML {len(html)} bytes: parse {native['parse_s'] * 1e3:.2f} ms, audit {native['audit_s'] * 1e3:.2f} ms, "
          f"operation {best * 1e3:.2f} ms ({best / native['parse_s']:.2f}x the parse; target 2x)")
    print(f"staging, hashing and removal of 1 MB: {native['stage_hash_remove_1mb_ms']:.3f} ms (target 1 ms)")


if __name__ == "__main__":
    main()
