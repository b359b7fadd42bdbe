"""The four acceptance documents (styled article, 12-page report, bidi page,
200 pages) through PdfEngine.render_pdf against WeasyPrint in one run: time
per document on one core (best of several), render_pdf_batch_parallel of 64
documents over worker counts, peak memory of one process each (ru_maxrss),
and the phase times of the engine's perf log. Not a test.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_render.py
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

CHILD = r"""
import json, os, resource, sys, time, pathlib
sys.path[:0] = sys.argv[1].split(os.pathsep)
import test_render_acceptance as t
name, which = sys.argv[2], sys.argv[3]
html, css = t.DOCUMENTS[name]()
if which == "engine":
    import tempfile
    assets = pathlib.Path(tempfile.mkdtemp())
    from PIL import Image
    Image.new("RGB", (40, 30), (200, 40, 40)).save(assets / "chart.png")
    Image.new("RGB", (40, 30), (40, 120, 200)).save(assets / "photo.jpg")
    e = t.make_engine(assets)
    render = lambda: t.dispatch(e, "PdfEngine.render_pdf", [html, css, None])
else:
    import weasyprint
    fonts = "@font-face { font-family: 'DejaVu Sans'; src: url(file://%s) }" % t.DEJAVU
    render = lambda: weasyprint.HTML(string=html).write_pdf(stylesheets=[weasyprint.CSS(string=fonts + css)])
render()
best = 1e9
for _ in range(int(sys.argv[4])):
    t0 = time.perf_counter(); render(); best = min(best, time.perf_counter() - t0)
peak_kb = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:"))
print(json.dumps({"s": best, "rss_mb": peak_kb / 1024}))
"""


def child(name, which, repeat, threads="1"):
    env = dict(os.environ, MIRALOTEN_THREADS=threads, OMP_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", CHILD, os.pathsep.join(sys.path), name, which, str(repeat)],
                         env=env, capture_output=True, text=True, check=True).stdout
    return json.loads(out.splitlines()[-1])


def batch_scaling():
    script = (
        "import os, sys, time; sys.path[:0] = sys.argv[1].split(os.pathsep); import test_render_acceptance as t;"
        "import _miraloten; from engine_support import options;"
        "e = _miraloten._dispatch(None, 'PdfEngine.new', options());"
        "html, css = t.DOCUMENTS['report']();"
        "docs = [html] * 64; _miraloten._dispatch(e, 'PdfEngine.render_pdf_batch_parallel', [docs[:2], css, None]);"
        "t0 = time.perf_counter(); _miraloten._dispatch(e, 'PdfEngine.render_pdf_batch_parallel', [docs, css, None]);"
        "print(time.perf_counter() - t0)")
    out = {}
    for threads in (1, 2, 4, 8):
        if threads > (os.cpu_count() or 1):
            break
        env = dict(os.environ, MIRALOTEN_THREADS=str(threads))
        out[threads] = float(subprocess.run([sys.executable, "-c", script, os.pathsep.join(sys.path)], env=env,
                                            capture_output=True, text=True, check=True).stdout)
    return out


def perf_phases():
    import _miraloten
    import test_render_acceptance as t
    from engine_support import options
    with tempfile.TemporaryDirectory() as d:
        log = pathlib.Path(d) / "perf.log"
        e = _miraloten._dispatch(None, "PdfEngine.new", options(font_files=[t.DEJAVU], perf_log_enabled=True,
                                                                  perf_log_path=str(log)))
        for name in t.DOCUMENTS:
            html, css = t.DOCUMENTS[name]()
            _miraloten._dispatch(e, "PdfEngine.render_pdf", [html, css, None])
        spans = {}
        for line in log.read_text().splitlines():
            record = json.loads(line)
            if record.get("type") == "perf.span":
                spans[record["name"]] = spans.get(record["name"], 0.0) + record["ms"]
        return spans


def main():
    print(f"{'document':10} {'engine ms':>10} {'weasy ms':>10} {'speedup':>8} {'engine MB':>10} {'weasy MB':>9}")
    for name in ("article", "report", "bidi", "long"):
        ours = child(name, "engine", 5)
        theirs = child(name, "weasyprint", 1 if name == "long" else 3)
        print(f"{name:10} {ours['s'] * 1e3:10.2f} {theirs['s'] * 1e3:10.1f} {theirs['s'] / ours['s']:7.1f}x"
              f" {ours['rss_mb']:10.1f} {theirs['rss_mb']:9.1f}")
    scaling = batch_scaling()
    base = scaling.get(1)
    for threads, seconds in scaling.items():
        print(f"batch of 64 reports, {threads} workers: {seconds * 1e3:.1f} ms"
              f" (speed-up {base / seconds:.2f}, {base / seconds / threads:.2f} of linear)")
    print("perf log phases over the four documents (ms):")
    for name, ms in sorted(perf_phases().items(), key=lambda kv: -kv[1])[:12]:
        print(f"  {name:28} {ms:10.2f}")


if __name__ == "__main__":
    main()
