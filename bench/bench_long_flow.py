"""Long flows through PdfEngine.render_pdf against WeasyPrint in one run:
flat lists of 1,000 / 5,000 / 20,000 items, 2,000 paragraphs in one div,
single paragraphs of growing size and some 200 pages of long paragraphs
with and without inline markup. These documents cut one long box (or one
long paragraph) over many pages, so the time per page shows whether a page
split costs what the page holds or what remains. Not a test.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_long_flow.py [--no-weasy] [--save DIR] [--only NAME]

`--save DIR` writes each engine PDF to DIR/<name>.pdf (to compare bytes
between two builds).
"""
import argparse
import hashlib
import os
import pathlib
import sys
import time

sys.path.insert(0, os.environ.get("MIRALOTEN_MODULE_DIR", "build-tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))

import _miraloten  # noqa: E402
from engine_support import options  # noqa: E402

CSS = ("body { margin: 0; font-family: 'DejaVu Sans'; font-size: 10pt } p { margin: 0 0 4pt 0 }"
       " .fn { float: footnote; font-size: 8pt }")
WORDS = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()


def words(n, seed):
    return " ".join(WORDS[(seed + i * 7) % len(WORDS)] for i in range(n))


def flat_list(n):
    return "<ul>" + "".join(f"<li>item {i} {words(6, i)}</li>" for i in range(n)) + "</ul>"


def paragraphs(n):
    return "<div style='padding: 6pt; border: 1pt solid black; background: #eef'>" + "".join(
        f"<p>{words(40, i)}</p>" for i in range(n)) + "</div>"


def text_of_bytes(size):
    """Words of the list, in turn, until the text holds `size` bytes."""
    text = []
    total = 0
    i = 0
    while total < size:
        w = WORDS[(i * 5) % len(WORDS)]
        text.append(w)
        total += len(w) + 1
        i += 1
    return " ".join(text)


def one_paragraph(size):
    return "<p>" + text_of_bytes(size) + "</p>"


def long_paragraphs(n, markup):
    # Paragraphs of 300 words, with or without inline markup (an inline
    # formatting context splits between its line boxes like plain text).
    def word(i, k):
        w = WORDS[(i + k * 7) % len(WORDS)]
        if markup and k % 6 == 0:
            return f"<i>{w}</i>"
        if markup and k % 11 == 0:
            return f"<b>{w}</b>"
        return w
    return "".join("<p>" + " ".join(word(i, k) for k in range(300)) + "</p>" for i in range(n))


def footnoted_list(n):
    return "<ol>" + "".join(
        f"<li>item {i} {words(5, i)}<span class=fn>note {i} {words(4, i + 3)}</span></li>" for i in range(n)) + "</ol>"


def mixed_boxes(n):
    # Decorated boxes with floats, clearance, positioned boxes, forced breaks
    # and avoided breaks in one long container.
    parts = []
    for i in range(n):
        k = i % 9
        if k == 0:
            parts.append(f"<div style='float:left;width:40pt;height:{10 + i % 30}pt;background:#cde'></div>")
        elif k == 1:
            parts.append(f"<p style='clear:both'>{words(20, i)}</p>")
        elif k == 2:
            parts.append(f"<div style='position:relative;left:5pt;border:1pt solid red'>{words(12, i)}</div>")
        elif k == 3:
            parts.append(f"<div style='position:absolute;top:{i % 50}pt;right:0;width:30pt'>{i}</div>")
        elif k == 4 and i % 200 == 4:
            parts.append(f"<div style='break-before:page'>{words(10, i)}</div>")
        elif k == 5:
            parts.append(f"<div style='break-inside:avoid;padding:4pt;background:#eee'>{words(60, i)}</div>")
        elif k == 6:
            parts.append(f"<ul><li>{words(8, i)}</li><li>{words(9, i)}</li></ul>")
        else:
            parts.append(f"<p style='margin:6pt 0 3pt'>{words(30, i)}</p>")
    return "<div style='border:2pt solid #333;padding:8pt;margin:10pt'>" + "".join(parts) + "</div>"


def nested_lists(n):
    return "".join("".join(f"<ol><li>item {i}.{d}" for d in range(5)) + "</li></ol>" * 5 for i in range(n // 5))


def nested_sections(n):
    # Decorated sections five deep, n in all.
    open_ = ("<section style='border:1pt solid #888;padding:3pt;margin:2pt 0;background:#f4f4ff'>"
             "<h2 style='font-size:11pt;margin:0'>Section {i}.{d}</h2><p>{t}</p>")
    return "".join("".join(open_.format(i=i, d=d, t=words(12, i + d)) for d in range(5)) + "</section>" * 5
                   for i in range(n // 5))


DOCUMENTS = {
    "list-1000": lambda: flat_list(1000),
    "list-5000": lambda: flat_list(5000),
    "list-20000": lambda: flat_list(20000),
    "paragraphs-2000": lambda: paragraphs(2000),
    "paragraph-100k": lambda: one_paragraph(100_000),
    "paragraph-500k": lambda: one_paragraph(500_000),
    "paragraph-2m": lambda: one_paragraph(2_000_000),
    "long-paras-500": lambda: long_paragraphs(500, False),
    "markup-paras-500": lambda: long_paragraphs(500, True),
    "footnotes-1000": lambda: footnoted_list(1000),
    "mixed-3000": lambda: mixed_boxes(3000),
    "nested-5000": lambda: nested_lists(5000),
    "sections-2000": lambda: nested_sections(2000),
}
# WeasyPrint takes minutes on the largest ones.
WEASY_SKIP = {"list-20000", "paragraph-500k", "paragraph-2m"}


def best(step, repeat):
    t = 1e9
    out = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = step()
        t = min(t, time.perf_counter() - t0)
    return t, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--no-weasy", action="store_true")
    ap.add_argument("--save")
    ap.add_argument("--only")
    args = ap.parse_args()
    engine = _miraloten._dispatch(None, "PdfEngine.new", options(document_timestamp="2026-01-01T00:00:00Z"))
    weasyprint = None
    if not args.no_weasy:
        import weasyprint
    print(f"{'document':16} {'pages':>6} {'engine ms':>10} {'ms/page':>8} {'weasy ms':>10} {'speedup':>8}  sha256")
    for name, make in DOCUMENTS.items():
        if args.only and args.only not in name:
            continue
        html = "<html><body>" + make() + "</body></html>"
        repeat = 1 if "20000" in name or "2m" in name else 3
        ours, pdf = best(lambda: _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, CSS, None]), repeat)
        pdf = bytes(pdf)
        pages = pdf.count(b"/Type /Page\n") or pdf.count(b"/Type/Page") or pdf.count(b"/Type /Page")
        if args.save:
            pathlib.Path(args.save).mkdir(parents=True, exist_ok=True)
            pathlib.Path(args.save, name + ".pdf").write_bytes(pdf)
        line = f"{name:16} {pages:6} {ours * 1e3:10.1f} {ours * 1e3 / max(pages, 1):8.2f}"
        if weasyprint and name not in WEASY_SKIP:
            theirs, _ = best(lambda: weasyprint.HTML(string=html).write_pdf(
                stylesheets=[weasyprint.CSS(string=CSS)]), 1)
            line += f" {theirs * 1e3:10.1f} {theirs / ours:7.1f}x"
        else:
            line += f" {'-':>10} {'-':>8}"
        print(line + "  " + hashlib.sha256(pdf).hexdigest()[:16], flush=True)


if __name__ == "__main__":
    main()
