"""The parallel batch operations over worker counts: 64 documents of about 8
pages (headings, paragraphs, a list and a table in an embedded font) through
render_pdf_batch_parallel (bytes) and render_pdf_batch_to_file_parallel (a
file), at 1, 2, 4 and 6 threads. For each: wall time (best of a few runs),
the speed-up over one thread, the CPU time of the calling thread, which
writes the merged PDF (the critical path the workers cannot shorten; unlike
the wall time it does not depend on what else the machine runs) and the CPU
time of the whole process (all threads: what the cores must supply). One
process per thread count (MIRALOTEN_THREADS). Not a test. Run it on the
cores it may use, e.g. `taskset -c 2-7` for six.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_batch_parallel.py [runs]
"""
import json
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
sys.path.insert(0, str(ROOT / "tests" / "python"))

CHILD = r"""
import json, os, resource, sys, tempfile, time
sys.path[:0] = sys.argv[1].split(os.pathsep)
import _miraloten
from engine_support import options
from bench_batch_parallel import batch
runs = int(sys.argv[2])
e = _miraloten._dispatch(None, "PdfEngine.new", options(font_files=[sys.argv[3]]))
docs, css = batch(64)
out = os.path.join(tempfile.mkdtemp(), "batch.pdf")
calls = {
    "bytes": ("PdfEngine.render_pdf_batch_parallel", [docs, css, None]),
    "file": ("PdfEngine.render_pdf_batch_to_file_parallel", [docs, css, out, None]),
}
result = {}
for name, (op, args) in calls.items():
    _miraloten._dispatch(e, op, [docs[:2]] + args[1:])
    best_wall = best_cpu = best_total = 1e9
    for _ in range(runs):
        u0 = resource.getrusage(resource.RUSAGE_SELF)
        w0, c0 = time.perf_counter(), time.thread_time()
        _miraloten._dispatch(e, op, args)
        best_wall = min(best_wall, time.perf_counter() - w0)
        best_cpu = min(best_cpu, time.thread_time() - c0)
        u1 = resource.getrusage(resource.RUSAGE_SELF)
        best_total = min(best_total, u1.ru_utime + u1.ru_stime - u0.ru_utime - u0.ru_stime)
    result[name] = {"wall": best_wall, "cpu": best_cpu, "total": best_total}
print(json.dumps(result))
"""

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def batch(count):
    """`count` documents of about 8 A4 pages each, every one a little different."""
    css = ("@page { size: A4; margin: 50pt } body { font: 10pt/13pt 'DejaVu Sans' }"
           " h1 { font-size: 16pt; line-height: 20pt } td { border: 0.5pt solid #888; padding: 2pt }"
           " table { border-collapse: collapse; width: 100% } li { margin: 1pt 0 }")
    docs = []
    for d in range(count):
        body = []
        for s in range(1, 12):
            body.append(f"<h1>Document {d} section {s}</h1>")
            body += [f"<p>Paragraph {i} of section {s} in document {d}: the quick brown fox jumps over the lazy "
                     f"dog while the writer keeps up with {d * 7 + i} pages of justified running text.</p>"
                     for i in range(9)]
            body.append("<ul>" + "".join(f"<li>item {i} of list {s}</li>" for i in range(6)) + "</ul>")
            body.append("<table>" + "".join(f"<tr><td>row {r}</td><td>{r * s + d}</td><td>value {r * 3}</td></tr>"
                                              for r in range(8)) + "</table>")
        docs.append("<html><body>" + "".join(body) + "</body></html>")
    return docs, css


def child(threads, runs):
    env = dict(os.environ, MIRALOTEN_THREADS=str(threads))
    path = os.pathsep.join([str(ROOT / "bench")] + sys.path)
    out = subprocess.run([sys.executable, "-c", CHILD, path, str(runs), FONT], env=env, capture_output=True,
                         text=True, check=True).stdout
    return json.loads(out.splitlines()[-1])


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    results = {threads: child(threads, runs) for threads in (1, 2, 4, 6)}
    for name in ("bytes", "file"):
        base = results[1][name]["wall"]
        print(f"{name}: 64 documents")
        print(f"  {'threads':>7} {'wall ms':>9} {'speed-up':>9} {'calling-thread CPU ms':>22} {'process CPU ms':>15}")
        for threads, r in results.items():
            wall, cpu, total = r[name]["wall"], r[name]["cpu"], r[name]["total"]
            print(f"  {threads:7} {wall * 1e3:9.1f} {base / wall:8.2f}x {cpu * 1e3:22.1f} {total * 1e3:15.1f}")


if __name__ == "__main__":
    main()
