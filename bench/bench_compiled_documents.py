"""Compiled documents against plain renders and WeasyPrint in one run: a
one-page invoice with 8 slots bound for 1,000 rows (template mode with the
standard fonts, command mode with a registered font), against render_pdf of
the filled HTML and WeasyPrint per row; render_pdf_batch per further copy;
compile_pdf against one render_pdf; jit_mode "replay" against "off" on 200
pages without a log. Best of a few runs each, one process. Not a test.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_compiled_documents.py [rows]
"""
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
sys.path.insert(0, str(ROOT / "tests" / "python"))

import _miraloten  # noqa: E402
from engine_support import options  # noqa: E402

dispatch = _miraloten._dispatch
SLOTS = ["number", "date", "customer", "street", "city", "item", "amount", "total"]
INVOICE = """<html><body style="font-family: %s">
<h1>Invoice {{number}}</h1><p>Date: {{date}}</p>
<p>{{customer}}<br>{{street}}<br>{{city}}</p>
<table><tr><th>Item</th><th>Amount</th></tr><tr><td>{{item}}</td><td>{{amount}}</td></tr></table>
<p>Total due: {{total}}</p><p>Payment within 30 days. Thank you for your business.</p></body></html>"""
FONT = "/usr/share/fonts/truetype/dejavu"


def best(fn, runs=3):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def rows_of(n):
    return {s: [f"{s}-{r}" for r in range(n)] for s in SLOTS}


def filled(html, columns, r):
    for s in SLOTS:
        html = html.replace("{{%s}}" % s, columns[s][r])
    return html


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    columns = rows_of(n)
    report = {}
    for mode, family, given in (("template", "Helvetica", {}), ("command", "'DejaVu Sans'", {"font_dirs": [FONT]})):
        engine = dispatch(None, "PdfEngine.new", options(**given))
        html = INVOICE % family
        doc = dispatch(engine, "PdfEngine.compile_pdf", [html, ""])
        bound = best(lambda: dispatch(doc, "CompiledDocument.render_pdf_bindings", [columns, None])) / n
        sample = min(n, 200)
        plain = best(lambda: [dispatch(engine, "PdfEngine.render_pdf", [filled(html, columns, r), "", None])
                              for r in range(sample)], 1) / sample
        report[mode] = (bound, plain)
        print(f"{mode:8s} bindings {bound * 1e6:9.1f} us/row   render_pdf {plain * 1e6:9.1f} us/row   "
              f"x{plain / bound:7.1f}")
    try:
        import weasyprint
        html = INVOICE % "Helvetica"
        sample = 20
        weasy = best(lambda: [weasyprint.HTML(string=filled(html, columns, r)).write_pdf() for r in range(sample)],
                     1) / sample
        print(f"weasyprint {weasy * 1e6:9.1f} us/row   template x{weasy / report['template'][0]:9.1f}")
    except ImportError:
        print("weasyprint not installed")

    engine = dispatch(None, "PdfEngine.new", options())
    html = INVOICE % "Helvetica"
    doc = dispatch(engine, "PdfEngine.compile_pdf", [html, ""])
    one = best(lambda: dispatch(doc, "CompiledDocument.render_pdf_batch", [1, None]), 5)
    many = best(lambda: dispatch(doc, "CompiledDocument.render_pdf_batch", [n + 1, None]), 5)
    print(f"render_pdf_batch {(many - one) / n * 1e6:7.2f} us per further copy")
    compile_s = best(lambda: dispatch(engine, "PdfEngine.compile_pdf", [html, ""]), 7)
    render_s = best(lambda: dispatch(engine, "PdfEngine.render_pdf", [html, "", None]), 7)
    print(f"compile_pdf {compile_s * 1e3:.3f} ms   render_pdf {render_s * 1e3:.3f} ms   x{compile_s / render_s:.2f}")

    long = "<body>" + "".join(f"<p>Paragraph {i} of a long report with some words.</p>" for i in range(10000)) + "</body>"
    times = {}
    for mode in ("off", "replay"):
        eng = dispatch(None, "PdfEngine.new", options(jit_mode=mode, watermark_text="DRAFT", footer_each_text="{page}"))
        times[mode] = best(lambda: dispatch(eng, "PdfEngine.render_pdf", [long, "", None]), 3)
    pages = dispatch(dispatch(eng, "PdfEngine.compile_pdf", [long, ""]), "CompiledDocument.stats", [])["page_count"]
    print(f"{pages}-page report: off {times['off'] * 1e3:.1f} ms   replay {times['replay'] * 1e3:.1f} ms   "
          f"{(times['replay'] / times['off'] - 1) * 100:+.1f}%")


if __name__ == "__main__":
    main()
