"""Cost per page against document length: six generated shapes (plain
paragraphs, headings and lists, a collapsed-border table, a document-long
two-column box, span-rich text, wrapping flex rows of cards) at 10, 100, 1,000 and 5,000 pages, each
rendered in a process of its own by the engine (`render_pdf_to_file`), by
WeasyPrint where it imports and by headless Chromium where one is installed
(up to 1,000 pages). Prints the CPU milliseconds per page (user + system of
the render, worker threads included) and the peak RSS of each process, in
one run. The engine is given the DejaVu files that WeasyPrint and Chromium
find through fontconfig (Debian's fonts-dejavu-core). Not a test.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_page_scaling.py
        [--sizes 10,100] [--shapes plain,table] [--no-weasy] [--no-chromium]
        [--weasy-max PAGES] [--runs N] [--targets file,bytes] [--save DIR] [--check]

Two more shapes run when `--shapes` names them: `table-separate`, the table
with separate borders, and `table-rowspan`, a separate-border table in which
every fifth row starts a cell over three rows.

Sizes are target page counts: each shape's generator holds a fixed amount of
content per page, so the printed page count is the one the engine made.
`--runs N` renders each document N times, alternating the engines, and
prints the run of median CPU time of each: a render of ten pages takes tens
of milliseconds, and one run varies by half of it.
`--save DIR` writes the engine's PDFs to DIR/<shape>-<size>.pdf, to compare
bytes between two builds (DIR/<shape>-<size>-bytes.pdf for the render to
bytes).

`--targets file,bytes` (the default) renders each document twice, once
with `render_pdf_to_file` and once with `render_pdf`, each in a process of
its own, so that each peak RSS is that render's.

`--check` renders the two documents the ceilings are set for, instead of the
table: a collapsed-border table of 1,000 rows and a two-column document of
100 pages, each against a tenth of it (100 rows, 10 pages). A path linear in
the length takes about 10 times the tenth; a path quadratic in it takes about
100 times (less at these sizes, where the parts linear in the length still
weigh: the collapsed table's quadratic path measured 25 times, the
two-column box's 90 times). The ceiling is 15 times (CPU seconds, best of
three): the exit status is 1 when one exceeds it. The ratio is of two
renders on the same machine, so the ceiling does not depend on the
machine's speed.
"""
import argparse
import json
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
MODULE_DIR = os.environ.get("MIRALOTEN_MODULE_DIR", str(ROOT / "build-tests"))

CSS = ("@page { size: 612pt 792pt; margin: 36pt } body { margin: 0; font-family: 'DejaVu Sans'; font-size: 10pt;"
       " line-height: 13pt } p { margin: 0 0 6pt 0 } h2 { font-size: 14pt; margin: 10pt 0 4pt }"
       " ul, ol { margin: 0 0 6pt 0 }"
       " table { border-collapse: collapse; width: 100% } td, th { border: 0.5pt solid #444; padding: 2pt 4pt }"
       " .cols { columns: 2; column-gap: 18pt } .em { font-style: italic } .b { font-weight: bold }"
       " .c { color: #a03 } .m { font-family: 'DejaVu Sans Mono' }"
       " .cards { display: flex; flex-wrap: wrap; gap: 6pt; margin: 0 0 6pt 0 }"
       " .card { flex: 1 1 150pt; border: 0.5pt solid #444; padding: 4pt }")
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore et"
         " dolore magna aliqua enim ad minim veniam quis nostrud exercitation ullamco laboris nisi").split()


def words(n, seed):
    return " ".join(WORDS[(seed * 7 + i * 5) % len(WORDS)] for i in range(n))


def plain(pages):
    # About 12 paragraphs of 60 words a page.
    return "".join(f"<p>{words(60, i)}</p>" for i in range(pages * 12))


def headings_lists(pages):
    # A heading, a paragraph and a five-item list, 5 a page.
    out = []
    for i in range(pages * 5):
        out.append(f"<h2>Section {i + 1}</h2><p>{words(30, i)}</p><ul>")
        out.extend(f"<li>{words(8, i + k)}</li>" for k in range(5))
        out.append("</ul>")
    return "".join(out)


def table_rows(rows):
    body = "".join(f"<tr><td>{r + 1}</td><td>{words(4, r)}</td><td>{words(6, r + 3)}</td><td>{r * 17 % 1000}.00</td>"
                   "</tr>" for r in range(rows))
    return ("<table><thead><tr><th>No.</th><th>Item</th><th>Description</th><th>Amount</th></tr></thead><tbody>"
            + body + "</tbody></table>")


def table(pages):
    # About 40 rows a page.
    return table_rows(pages * 40)


def two_columns(pages):
    # One box in two columns for the whole document: about 20 paragraphs of
    # 40 words a page.
    return "<div class=cols>" + "".join(f"<p>{words(40, i)}</p>" for i in range(pages * 20)) + "</div>"


def spans(pages):
    # Paragraphs in which every few words change style: about 12 a page.
    kinds = ("em", "b", "c", "m")
    out = []
    for i in range(pages * 12):
        parts = []
        for k in range(12):
            text = words(5, i + k)
            parts.append(f"<span class={kinds[(i + k) % 4]}>{text}</span>" if k % 2 else text)
        out.append("<p>" + " ".join(parts) + "</p>")
    return "".join(out)


def table_row_spans(pages):
    # About 40 rows a page; every fifth row starts an amount over three rows.
    body = []
    for r in range(pages * 40):
        amount = f"<td rowspan=3>{r * 17 % 1000}.00</td>" if r % 5 == 0 else ("" if r % 5 < 3 else "<td>-</td>")
        body.append(f"<tr><td>{r + 1}</td><td>{words(4, r)}</td><td>{words(6, r + 3)}</td>{amount}</tr>")
    return ("<table class=sep><thead><tr><th>No.</th><th>Item</th><th>Description</th><th>Amount</th></tr></thead>"
            "<tbody>" + "".join(body) + "</tbody></table>")


def flex_cards(pages):
    # Wrapping flex rows of cards, three a line: about 4 groups of 6 cards
    # of 20 words a page.
    return "".join("<div class=cards>" + "".join(f"<div class=card><b>Card {i * 6 + k + 1}</b> {words(20, i + k)}</div>"
                                                 for k in range(6)) + "</div>" for i in range(pages * 4))


SHAPES = {"plain": plain, "lists": headings_lists, "table": table, "columns": two_columns, "spans": spans,
          "flex": flex_cards}
# Run when named in --shapes: the table with separate borders, and with
# separate borders and row spans.
MORE_SHAPES = {"table-separate": lambda pages: table(pages).replace("<table>", "<table class=sep>", 1),
               "table-rowspan": table_row_spans}
SEPARATE_CSS = " table.sep { border-collapse: separate; border-spacing: 2pt }"


def document(shape, pages):
    return "<html><body>" + {**SHAPES, **MORE_SHAPES}[shape](pages) + "</body></html>"


def shape_css(shape):
    return CSS + (SEPARATE_CSS if shape in MORE_SHAPES else "")


# One render in a child process: prints {"cpu": s, "wall": s, "rss_mb": MB, "pages": n}.
CHILD = r"""
import json, os, resource, sys, time
FONT_DIR = "/usr/share/fonts/truetype/dejavu"
FONT_FILES = ("DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSansMono.ttf")
which, html_path, css_path, out_path, target = sys.argv[1:6]
html = open(html_path, encoding="utf-8").read()
css = open(css_path, encoding="utf-8").read()
if which == "engine":
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
    sys.path.insert(0, os.environ["MIRALOTEN_TESTS_DIR"])
    import _miraloten
    from engine_support import options
    fonts = [os.path.join(FONT_DIR, name) for name in FONT_FILES if os.path.exists(os.path.join(FONT_DIR, name))]
    engine = _miraloten._dispatch(None, "PdfEngine.new", options(document_timestamp="2026-01-01T00:00:00Z",
                                                                  font_files=fonts or None))
    def render():  # the count it returns is of bytes
        if target == "file":
            _miraloten._dispatch(engine, "PdfEngine.render_pdf_to_file", [html, css, out_path, None])
        else:
            pdf = _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, css, None])
            with open(out_path, "wb") as f:
                f.write(pdf)
else:
    import weasyprint
    sheet = weasyprint.CSS(string=css)
    def render():
        document = weasyprint.HTML(string=html).render(stylesheets=[sheet])
        document.write_pdf(out_path)
        return len(document.pages)
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime
# A first render loads what every render shares (fonts, the user-agent sheet).
real_html, html = html, "<p>warm</p>"
render()
html = real_html
c0, t0 = cpu(), time.perf_counter()
pages = render()
c1, t1 = cpu(), time.perf_counter()
data = open(out_path, "rb").read()
if not isinstance(pages, int):  # the engine's page objects
    pages = sum(data.count(b"/Type /Page" + end) for end in (b"\n", b" ", b">", b"/"))
peak_kb = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:"))
print(json.dumps({"cpu": c1 - c0, "wall": t1 - t0, "rss_mb": peak_kb / 1024, "pages": pages, "bytes": len(data)}))
"""


def run_child(which, html_path, css_path, out_path, python, target="file"):
    env = dict(os.environ, MIRALOTEN_MODULE_DIR=MODULE_DIR, MIRALOTEN_TESTS_DIR=str(ROOT / "tests" / "python"))
    done = subprocess.run([python, "-c", CHILD, which, html_path, css_path, out_path, target], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{which} failed: {done.stderr.strip()[-400:]}")
    return json.loads(done.stdout.splitlines()[-1])


def weasy_python():
    """An interpreter that imports WeasyPrint: this one, or the venv's beside the project."""
    candidates = [sys.executable, os.environ.get("WEASYPRINT_PYTHON", ""), "/work/venv/bin/python"]
    for python in candidates:
        if python and os.path.exists(python) and subprocess.run(
                [python, "-c", "import weasyprint"], capture_output=True).returncode == 0:
            return python
    return None


def chromium_binary():
    for name in ("chromium", "chromium-browser", "google-chrome", "chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def run_chromium(binary, html_path, out_path):
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    with tempfile.TemporaryDirectory() as profile:
        subprocess.run([binary, "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={profile}",
                        "--no-pdf-header-footer", f"--print-to-pdf={out_path}", "file://" + html_path],
                       capture_output=True, check=True, timeout=3600)
    t1 = time.perf_counter()
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    data = pathlib.Path(out_path).read_bytes()
    return {"cpu": (r1.ru_utime + r1.ru_stime) - (r0.ru_utime + r0.ru_stime), "wall": t1 - t0,
            "rss_mb": r1.ru_maxrss / 1024, "pages": data.count(b"/Type /Page\n") + data.count(b"/Type/Page"),
            "bytes": len(data)}


def write_inputs(folder, shape, pages):
    html = pathlib.Path(folder, f"{shape}-{pages}.html")
    css = pathlib.Path(folder, f"{shape}.css")
    html.write_text(document(shape, pages), encoding="utf-8")
    css.write_text(shape_css(shape), encoding="utf-8")
    # Chromium reads the stylesheet from the document.
    chrome = pathlib.Path(folder, f"{shape}-{pages}-chrome.html")
    chrome.write_text(f"<html><head><style>{shape_css(shape)}</style></head>" + document(shape, pages)[6:],
                      encoding="utf-8")
    return str(html), str(css), str(chrome)


def median_run(results):
    """The run of median CPU time (the lower middle one of an even count), or None."""
    if not results:
        return None
    return sorted(results, key=lambda r: r["cpu"])[(len(results) - 1) // 2]


def per_page(result):
    return result["cpu"] * 1e3 / max(result["pages"], 1)


def fmt(result):
    if not result:
        return f"{'-':>9} {'-':>8} {'-':>8}"
    return f"{per_page(result):9.2f} {result['rss_mb']:8.1f} {result['bytes'] / 1024:8.0f}"


def table_run(args):
    sizes = [int(s) for s in args.sizes.split(",")]
    shapes = args.shapes.split(",") if args.shapes else list(SHAPES)
    targets = args.targets.split(",")
    weasy = None if args.no_weasy else weasy_python()
    chrome = None if args.no_chromium else chromium_binary()
    print(f"engine: {MODULE_DIR}; WeasyPrint: {weasy or 'not installed'}; Chromium: {chrome or 'not installed'}")
    print("CPU ms per page, peak RSS MB, PDF KiB; ours to a file and to bytes, each render in its own process")
    head = "".join(f" {'ours ' + t + ' ms/p':>15} {'RSS MB':>8} {'KiB':>8} |" for t in targets)
    print(f"{'shape':8} {'target':>6} {'pages':>6} |{head}"
          f" {'weasy ms/p':>9} {'RSS MB':>8} {'KiB':>8} {'x':>6} | {'chrome ms/p':>9} {'RSS MB':>8} {'KiB':>8}")
    with tempfile.TemporaryDirectory() as folder:
        for shape in shapes:
            for pages in sizes:
                html, css, chrome_html = write_inputs(folder, shape, pages)
                if args.save:
                    pathlib.Path(args.save).mkdir(parents=True, exist_ok=True)
                outs = {t: str(pathlib.Path(args.save or folder, f"{shape}-{pages}{'' if t == 'file' else '-' + t}.pdf"))
                        for t in targets}
                # Alternated runs, the median of each kept: one short render
                # varies by half its time from run to run.
                runs = {"theirs": [], "chromium": [], **{t: [] for t in targets}}
                for _ in range(args.runs):
                    for t in targets:
                        runs[t].append(run_child("engine", html, css, outs[t], sys.executable, t))
                    if weasy and pages <= args.weasy_max:
                        runs["theirs"].append(
                            run_child("weasyprint", html, css, str(pathlib.Path(folder, "weasy.pdf")), weasy))
                    if chrome and pages <= 1000:
                        runs["chromium"].append(
                            run_chromium(chrome, chrome_html, str(pathlib.Path(folder, "chrome.pdf"))))
                ours = {t: median_run(runs[t]) for t in targets}
                theirs, chromium = (median_run(runs[k]) for k in ("theirs", "chromium"))
                first = ours[targets[0]]
                ratio = f"{per_page(theirs) / per_page(first):5.1f}x" if theirs else f"{'-':>6}"
                cells = "".join(f" {fmt(ours[t]):>33} |" for t in targets)
                print(f"{shape:8} {pages:6} {first['pages']:6} |{cells} {fmt(theirs)} {ratio} | {fmt(chromium)}",
                      flush=True)


def check_run(_args):
    """The ceilings: 1,000 rows of a collapsed table and 100 pages of two columns against a tenth of each."""
    cases = [("collapsed table, 1,000 rows", table_rows(1000), table_rows(100)),
             ("two columns, 100 pages", two_columns(100), two_columns(10))]
    ceiling = 15.0
    failed = False
    with tempfile.TemporaryDirectory() as folder:
        css = pathlib.Path(folder, "style.css")
        css.write_text(CSS, encoding="utf-8")
        for name, big, small in cases:
            times = []
            for body in (big, small):
                html = pathlib.Path(folder, "doc.html")
                html.write_text("<html><body>" + body + "</body></html>", encoding="utf-8")
                runs = [run_child("engine", str(html), str(css), str(pathlib.Path(folder, "out.pdf")), sys.executable)
                        for _ in range(3)]
                times.append(min(r["cpu"] for r in runs))
            ratio = times[0] / max(times[1], 1e-6)
            ok = ratio <= ceiling
            failed |= not ok
            print(f"{name:28} {times[0] * 1e3:9.1f} ms against {times[1] * 1e3:8.1f} ms for a tenth:"
                  f" {ratio:5.1f}x (ceiling {ceiling:.0f}x) {'ok' if ok else 'OVER'}", flush=True)
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sizes", default="10,100,1000,5000", help="target page counts, comma-separated")
    ap.add_argument("--shapes", help="comma-separated, of " + ", ".join(SHAPES) + " (the default) and "
                    + ", ".join(MORE_SHAPES))
    ap.add_argument("--no-weasy", action="store_true")
    ap.add_argument("--no-chromium", action="store_true")
    ap.add_argument("--weasy-max", type=int, default=10**9, help="largest size WeasyPrint renders")
    ap.add_argument("--runs", type=int, default=1, help="alternated runs of each render; the median is printed")
    ap.add_argument("--targets", default="file,bytes",
                    help="where the engine writes: file (render_pdf_to_file), bytes (render_pdf), or both")
    ap.add_argument("--save", help="folder for the engine's PDFs")
    ap.add_argument("--check", action="store_true", help="the linear-time ceilings only")
    args = ap.parse_args()
    if args.check:
        return check_run(args)
    table_run(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
