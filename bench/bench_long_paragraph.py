"""Time per page of one text cut over many pages, and of nested multi-column
boxes, through _dispatch. Not a test.

- `words-N`: one <p> of N words through PdfEngine.render_pdf (250k to 2M
  words): a split that costs what remains instead of what the page holds
  shows as x4 per doubling.
- `break-all-N`: one word of N bytes under `word-break: break-all`.
- `slot-N`: a compiled document whose {{text}} slot gets one N-byte text
  through CompiledDocument.render_pdf_reflow_bindings.
- `multicol-D`: `column-count: 2` boxes nested D deep around a few
  paragraphs: a level that lays its child out several times per balancing
  step shows as a factor per level.

Each case runs in a child process with a time limit (a case past it prints
"timeout"), so a slow case cannot stall the rest.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_long_paragraph.py [--only NAME] [--limit SECONDS] [--save DIR]

`--save DIR` writes each PDF to DIR/<name>.pdf (to compare bytes between
two builds); each line also gives the PDF's sha256.
"""
import argparse
import hashlib
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
CSS = "body { margin: 0; font-family: 'DejaVu Sans'; font-size: 10pt } p { margin: 0 }"


def words(n):
    return " ".join(WORDS[(i * 5) % len(WORDS)] for i in range(n))


def nested_multicol(depth):
    inner = "".join(f"<p>{words(30)} {k}</p>" for k in range(6))
    return ("<div style='column-count: 2; column-gap: 4pt'>" * depth) + inner + "</div>" * depth


CASES = {}
for n in (250_000, 500_000, 1_000_000, 2_000_000):
    CASES[f"words-{n // 1000}k"] = ("render", lambda n=n: "<p>" + words(n) + "</p>")
for n in (256 << 10, 512 << 10, 1 << 20, 2 << 20):
    CASES[f"break-all-{n >> 10}k"] = (
        "render", lambda n=n: "<p style='word-break: break-all'>" + "abcdefghij" * (n // 10) + "</p>")
for n in (1 << 20, 2 << 20, 5 << 20, 10 << 20):
    # The slot text of bench_long_flow.py (imported in the child, where the module is found).
    CASES[f"slot-{n >> 20}m"] = ("slot", lambda n=n: __import__("bench_long_flow").text_of_bytes(n))
for d in (2, 4, 6, 8, 10, 12, 16, 20):
    CASES[f"multicol-{d}"] = ("render", lambda d=d: nested_multicol(d))


def child(name, save):
    sys.path.insert(0, os.environ.get("MIRALOTEN_MODULE_DIR", str(ROOT / "build-tests")))
    sys.path.insert(0, str(ROOT / "tests" / "python"))
    import _miraloten
    from engine_support import options
    dispatch = _miraloten._dispatch
    kind, make = CASES[name]
    engine = dispatch(None, "PdfEngine.new", options(document_timestamp="2026-01-01T00:00:00Z"))
    made = make()
    if kind == "render":
        html = "<html><body>" + made + "</body></html>"
        t0 = time.perf_counter()
        pdf = bytes(dispatch(engine, "PdfEngine.render_pdf", [html, CSS, None]))
    else:
        doc = dispatch(engine, "PdfEngine.compile_pdf", ["<html><body><p>{{text}}</p></body></html>", CSS])
        t0 = time.perf_counter()
        pdf = bytes(dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [{"text": [made]}, None, "throughput"]))
    elapsed = time.perf_counter() - t0
    pages = pdf.count(b"/Type /Page\n") or pdf.count(b"/Type/Page") or pdf.count(b"/Type /Page")
    if save:
        pathlib.Path(save).mkdir(parents=True, exist_ok=True)
        pathlib.Path(save, name + ".pdf").write_bytes(pdf)
    print(f"{elapsed:.3f} {pages} {hashlib.sha256(pdf).hexdigest()[:16]}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--only")
    ap.add_argument("--limit", type=float, default=120)
    ap.add_argument("--save")
    ap.add_argument("--child")
    args = ap.parse_args()
    if args.child:
        child(args.child, args.save)
        return
    print(f"{'case':16} {'pages':>6} {'seconds':>9} {'ms/page':>8}  sha256")
    for name in CASES:
        if args.only and args.only not in name:
            continue
        cmd = [sys.executable, __file__, "--child", name] + (["--save", args.save] if args.save else [])
        try:
            out = subprocess.run(cmd, capture_output=True, text=True, timeout=args.limit)
        except subprocess.TimeoutExpired:
            print(f"{name:16} {'-':>6} {'timeout':>9} {'-':>8}", flush=True)
            continue
        if out.returncode != 0:
            print(f"{name:16} failed: {out.stderr.strip().splitlines()[-1:]}", flush=True)
            continue
        seconds, pages, digest = out.stdout.split()
        seconds, pages = float(seconds), int(pages)
        print(f"{name:16} {pages:6} {seconds:9.3f} {seconds * 1e3 / max(pages, 1):8.2f}  {digest}", flush=True)


if __name__ == "__main__":
    main()
