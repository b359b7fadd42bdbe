"""Reflowed bindings against plain renders and WeasyPrint in one run: 1,000
invoices with varying line items (bound HTML) and a customer slot, one PDF by
CompiledDocument.render_pdf_reflow_bindings on 1 thread and on all threads,
against render_pdf of each filled invoice and WeasyPrint on a sample. Every
record goes through the flow programs: laid out when its texts fit no cached
layout (a miss), else patched into one. Figures: the first batch on a fresh
compiled document (cold: its misses lay out) with its miss rate, and the
same batch again (warm: pages spliced from the first one's paint programs),
per record against render_pdf, and the scaling over threads. Not a test.
The thread count is read once per process, so each count runs in its own
process.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_reflow_bindings.py [records] [thread counts, e.g. 1,2,4,6] [--rounds N]

Wall-clock scaling compares separate runs, so each figure is the median of
several: the thread counts run in turn, round after round (3 rounds, or
--rounds N), each warm figure itself the median of 5 batches. A thread
count is the number of threads busy at once: the calling thread is one of
the workers (with one thread it lays out and writes every record alone),
and the records are written by whichever thread publishes the next one.
Beside the wall clock, each line gives the CPU time per record of the
calling thread, of the other threads (their polling included) and of all
threads together: CPU times move far less than wall times on a busy
machine. Each line also
shows the median one-minute load average of its runs: on a busy machine
the wall-clock scaling says little.

With --ceiling, each round also runs, for every thread count N above one, N
single-thread batches at once in N processes: what N processors of this
machine give together when the batches share nothing (on a virtual machine
a processor may run slower while the others are busy). Its line gives that
ceiling as a fraction of linear and the batch's own scaling as a fraction
of it.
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


def reflow_seconds(n, warm_runs=5):
    """Per record of a batch of n: cold seconds (best of 3 fresh compiled
    documents), the warm medians (wall, calling thread CPU, all threads
    CPU) and the miss rate."""
    import json
    import statistics
    import tempfile
    bindings = records(n)
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "perf.jsonl")
        engine = dispatch(None, "PdfEngine.new", options(perf_log_enabled=True, perf_log_path=log))
        doc = dispatch(engine, "PdfEngine.compile_pdf", [INVOICE, ""])
        dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [bindings, None, "throughput"])
        with open(log) as f:
            flow = [json.loads(line) for line in f if '"compile.flow"' in line]
        misses = sum(1 for line in flow if "cache_miss" in line["counts"]) / max(len(flow), 1)
    engine = dispatch(None, "PdfEngine.new", options())
    cold = []
    for _ in range(3):
        doc = dispatch(engine, "PdfEngine.compile_pdf", [INVOICE, ""])
        t0 = time.perf_counter()
        dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [bindings, None, "throughput"])
        cold.append(time.perf_counter() - t0)
    walls, calling, everyone = [], [], []
    for _ in range(warm_runs):
        w0, c0, p0 = time.perf_counter(), time.thread_time(), time.process_time()
        dispatch(doc, "CompiledDocument.render_pdf_reflow_bindings", [bindings, None, "throughput"])
        walls.append(time.perf_counter() - w0)
        calling.append(time.thread_time() - c0)
        everyone.append(time.process_time() - p0)
    med = statistics.median
    return min(cold) / n, med(walls) / n, med(calling) / n, med(everyone) / n, misses


def main():
    import statistics
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        print(*reflow_seconds(int(sys.argv[2])), os.getloadavg()[0])
        return
    args = sys.argv[1:]
    rounds = 3
    if "--rounds" in args:
        at = args.index("--rounds")
        rounds = max(int(args[at + 1]), 1)
        del args[at:at + 2]
    ceiling = "--ceiling" in args
    if ceiling:
        args.remove("--ceiling")
    n = int(args[0]) if args else 1000
    counts = args[1].split(",") if len(args) > 1 else ["1", "2", "4", "8"]
    # Scaling only means something on a quiet machine: the load is shown.
    print("load average before: {:.1f} {:.1f} {:.1f}".format(*os.getloadavg()))
    runs = {threads: [] for threads in counts}
    alone = {threads: [] for threads in counts}  # --ceiling: warm s/record of each concurrent single-thread batch
    # The counts take turns, so that a change of load spreads over all of them.
    for _ in range(rounds):
        for threads in counts:
            env = dict(os.environ, MIRALOTEN_THREADS=threads)
            out = subprocess.run([sys.executable, __file__, "--child", str(n)], env=env, capture_output=True,
                                 text=True, check=True).stdout
            runs[threads].append([float(x) for x in out.strip().splitlines()[-1].split()])
        for threads in counts if ceiling else []:
            if int(threads) < 2:
                continue
            env = dict(os.environ, MIRALOTEN_THREADS="1")
            children = [subprocess.Popen([sys.executable, __file__, "--child", str(n)], env=env,
                                         stdout=subprocess.PIPE, text=True) for _ in range(int(threads))]
            alone[threads].append([float(c.communicate()[0].strip().splitlines()[-1].split()[1]) for c in children])
    # Per count: the median of each figure over the rounds.
    per_thread = {threads: [statistics.median(column) for column in zip(*rows)] for threads, rows in runs.items()}
    engine = dispatch(None, "PdfEngine.new", options())
    bindings = records(n)
    sample = min(n, 200)
    plain = best(lambda: [dispatch(engine, "PdfEngine.render_pdf", [filled(bindings, r), "", None])
                          for r in range(sample)], 1) / sample
    print("load average after the reflow runs: {:.1f} {:.1f} {:.1f}".format(*os.getloadavg()))
    print(f"render_pdf {plain * 1e6:9.1f} us/record")
    one = per_thread[counts[0]]
    for threads, (cold, warm, calling, everyone, misses, load) in per_thread.items():
        t = int(threads) / int(counts[0])
        print(f"reflow, {threads:>2} threads: cold {cold * 1e6:8.1f} us/record x{plain / cold:6.2f} "
              f"(misses {misses:6.1%}, scaling {one[0] / cold / t:4.2f} of linear)   "
              f"warm {warm * 1e6:8.1f} us/record x{plain / warm:6.2f} (scaling {one[1] / warm / t:4.2f})   "
              f"warm CPU us/record: calling thread {calling * 1e6:6.2f}, other threads {(everyone - calling) * 1e6:7.2f}, "
              f"all threads {everyone * 1e6:7.2f}   load {load:.1f}")
    for threads, sets in alone.items():
        if not sets:
            continue
        # Throughput of N single-thread batches at once against N times one alone, per round.
        limit = statistics.median(statistics.mean(one[1] / w for w in each) for each in sets)
        scaling = one[1] / per_thread[threads][1] / (int(threads) / int(counts[0]))
        print(f"ceiling, {threads:>2} single-thread batches at once: warm "
              f"{statistics.median(w for each in sets for w in each) * 1e6:8.1f} us/record each, together "
              f"{limit:4.2f} of linear; the {threads}-thread batch reaches {scaling / limit:4.2f} of that")
    try:
        import weasyprint
        sample = 20
        weasy = best(lambda: [weasyprint.HTML(string=filled(bindings, r)).write_pdf() for r in range(sample)], 1)
        weasy /= sample
        print(f"weasyprint {weasy * 1e6:9.1f} us/record   reflow {counts[0]} thread(s): cold x{weasy / one[0]:7.1f}, "
              f"warm x{weasy / one[1]:7.1f}")
    except ImportError:
        print("weasyprint not installed")


if __name__ == "__main__":
    main()
