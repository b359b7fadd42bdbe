"""Hostile nesting, figures per level and per item (not a test): the stack one
nesting level takes (tables, flex containers, blocks...), the depth that the
engine's worker threads and a small caller thread render before the deepest
content is kept as text, the CPU time per level of tables nested in flex
containers, and per item of grid items spanning 10^8 rows.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_hostile_nesting.py

Stack per level: each document renders on the main thread of a fresh process,
whose stack mapping only grows, so the growth of VmStk over the render is the
deepest stack it took; the figure is the difference between two depths over
the levels between them (the compile, layout, split, draw and writer
together, whichever phase is deepest).
"""
import os
import pathlib
import re
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
MODULE_DIR = os.environ.get("MIRALOTEN_MODULE_DIR", "")

LEVELS = {
    "table": ("<table><tr><td>", "</td></tr></table>"),
    "display-table": ('<div style="display:table"><div style="display:table-row"><div style="display:table-cell">',
                      "</div></div></div>"),
    "flex": ('<div style="display:flex">', "</div>"),
    "flex+table": ('<div style="display:flex"><table><tr><td>', "</td></tr></table></div>"),
    "grid": ('<div style="display:grid">', "</div>"),
    "block": ('<div style="padding:1px">', "</div>"),
    "list": ("<ul><li>", "</li></ul>"),
    "inline": ("<span>", "</span>"),
}

CHILD = """
import os, re, sys, threading, time
if {module_dir!r}:
    sys.path.insert(0, {module_dir!r})
sys.path.insert(0, {tests!r})
import _miraloten
from engine_support import options
d = _miraloten._dispatch
job = eval(sys.stdin.read())
e = d(None, "PdfEngine.new", options())
def vmstk():
    return int(re.search(r"VmStk:\\s+(\\d+)", open("/proc/self/status").read()).group(1)) * 1024
def render():
    return d(e, job["op"], job["args"])
if job.get("thread_stack"):
    threading.stack_size(job["thread_stack"])
    box = []
    t = threading.Thread(target=lambda: box.append(render()))
    t.start(); t.join()
    result = box[0]
else:
    before, cpu = vmstk(), time.process_time()
    result = render()
    print(vmstk() - before, time.process_time() - cpu)
"""


def child(job, env=None):
    script = CHILD.format(module_dir=MODULE_DIR, tests=str(ROOT / "tests" / "python"))
    done = subprocess.run([sys.executable, "-c", script], input=repr(job), capture_output=True, text=True,
                          env={**os.environ, "MIRALOTEN_THREADS": "1", **(env or {})}, timeout=600)
    if done.returncode != 0:
        return None, done.returncode
    return done.stdout.split(), 0


def nested(kind, depth, inner="x"):
    a, b = LEVELS[kind]
    return a * depth + inner + b * depth


def stack_per_level():
    print("stack per nesting level (main thread, VmStk growth between 60 and 120 levels):")
    for kind in LEVELS:
        figures = []
        for depth in (60, 120):
            out, rc = child({"op": "PdfEngine.render_pdf", "args": [nested(kind, depth), "", None]})
            figures.append(int(out[0]) if out else None)
        if None in figures:
            print(f"  {kind:14s} failed")
            continue
        print(f"  {kind:14s} {(figures[1] - figures[0]) / 60 / 1024:6.1f} KiB")


def cut_depths():
    print("200 nested tables:")
    doc = nested("table", 200)
    for name, job, env in [
        ("2 MiB workers (batch)", {"op": "PdfEngine.render_pdf_batch_parallel", "args": [[doc], "", None]}, None),
        ("1 MiB caller thread", {"op": "PdfEngine.render_pdf", "args": [doc, "", None], "thread_stack": 1 << 20}, None),
        ("256 KiB caller thread", {"op": "PdfEngine.render_pdf", "args": [doc, "", None], "thread_stack": 256 << 10},
         None),
    ]:
        out, rc = child(job, env)
        print(f"  {name:24s} {'PDF' if rc == 0 else f'ended with {rc}'}")


def timed(html):
    out, rc = child({"op": "PdfEngine.render_pdf", "args": [html, "", None]})
    return float(out[1]) if out else None


def flex_tables():
    print("tables nested in flex containers, CPU seconds:")
    for depth in (10, 20, 40, 80):
        t = timed(nested("flex+table", depth))
        print(f"  {depth:4d} levels  {t:7.3f} s  ({t / depth * 1000:6.2f} ms a level)")


def grid_spans():
    print("auto-placed grid items spanning 10^8 rows, CPU seconds:")
    for n in (1, 2, 4, 16, 64):
        items = '<div style="grid-row:span 100000000">x</div>' * n
        t = timed(f'<div style="display:grid">{items}</div>')
        print(f"  {n:4d} items  {t:7.3f} s  ({t / n * 1000:6.2f} ms an item)")


if __name__ == "__main__":
    stack_per_level()
    cut_depths()
    flex_tables()
    grid_spans()
