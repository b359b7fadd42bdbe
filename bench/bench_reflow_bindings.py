"""Reflowed bindings against plain renders and WeasyPrint in one run: 1,000
invoices with varying line items (bound HTML) and a customer slot, one PDF by
CompiledDocument.render_pdf_reflow_bindings on 1 thread and on all threads,
against render_pdf of each filled invoice and WeasyPrint on a sample. Every
record is laid out again (no flow-program cache yet): the figure to watch is
the per-record cost against render_pdf and the scaling over threads. Not a
test. The thread count is read once per process, so each count runs in its
own process.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_reflow_bindings.py [records]
"""
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
if os.environ.get("MIRALOTEN_MODULE_DIR"):
    sys.path.insert(0, os.environ["MIRALOTEN_MODULE_DIR"])
sys.path.insert(0, str(ROOT / "tests" / "python"))

import _miraloten  # noqa: E402
from engine_support import options  # noqa: E402
from test_reflow_bindings import INVOICE, filled, records  # noqa: E402

dispatch = _miraloten._dispatch


def best(fn, runs=3):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def reflow_seconds(n):
    engine = dispatch(None, "PdfEngine.new", options())
    doc = dispatch(engine, "PdfEngine.compile_pdf", [INVOICE, ""])
    bindings = records(n)
    return best(lambda: dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [bindings, None, "throughput"]))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        print(reflow_seconds(int(sys.argv[2])))
        return
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    per_thread = {}
    for threads in ("1", str(os.cpu_count() or 1)):
        env = dict(os.environ, MIRALOTEN_THREADS=threads)
        out = subprocess.run([sys.executable, __file__, "--child", str(n)], env=env, capture_output=True, text=True,
                             check=True).stdout
        per_thread[threads] = float(out.strip().splitlines()[-1]) / n
    engine = dispatch(None, "PdfEngine.new", options())
    bindings = records(n)
    sample = min(n, 200)
    plain = best(lambda: [dispatch(engine, "PdfEngine.render_pdf", [filled(bindings, r), "", None])
                          for r in range(sample)], 1) / sample
    for threads, seconds in per_thread.items():
        print(f"reflow, {threads:>2} threads {seconds * 1e6:9.1f} us/record   render_pdf {plain * 1e6:9.1f} us/record   "
              f"x{plain / seconds:6.2f}")
    try:
        import weasyprint
        sample = 20
        weasy = best(lambda: [weasyprint.HTML(string=filled(bindings, r)).write_pdf() for r in range(sample)], 1)
        weasy /= sample
        print(f"weasyprint {weasy * 1e6:9.1f} us/record   reflow 1 thread x{weasy / per_thread['1']:7.1f}")
    except ImportError:
        print("weasyprint not installed")


if __name__ == "__main__":
    main()
