"""Memory per element of a render: nested divs, inline elements, table cells,
floats and positioned boxes. Each document is rendered by PdfEngine.render_pdf
in a process of its own at two sizes; the difference of the peak resident
sizes (ru_maxrss) over the difference of the element counts is the cost of
one element. Not a test.

    MIRALOTEN_MODULE_DIR=build-tests python3 bench/bench_memory_per_element.py [SCALE]
"""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]

CHILD = r"""
import os, resource, sys
sys.path[:0] = sys.argv[1].split(os.pathsep)
import _miraloten
from engine_support import options
kind, n = sys.argv[2], int(sys.argv[3])
documents = {
    "nested divs": lambda n: "<div>" * n + "x" + "</div>" * n,
    "inline elements": lambda n: "<div>" + "<i>a</i>" * n + "</div>",
    "table cells": lambda n: "<table>" + "<tr><td>a</td><td>b</td></tr>" * (n // 2) + "</table>",
    "floats": lambda n: "<div>" + '<div style="float:left;width:10px">a</div>' * n + "</div>",
    "positioned boxes": lambda n: "<div>" + '<div style="position:absolute;top:0">a</div>' * n + "</div>",
}
engine = _miraloten._dispatch(None, "PdfEngine.new", options())
_miraloten._dispatch(engine, "PdfEngine.render_pdf", [documents[kind](n), "", None])
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
"""

KINDS = ["nested divs", "inline elements", "table cells", "floats", "positioned boxes"]


def peak_bytes(kind, n):
    path = os.pathsep.join([os.environ.get("MIRALOTEN_MODULE_DIR", ""), str(ROOT / "tests" / "python")])
    done = subprocess.run([sys.executable, "-c", CHILD, path, kind, str(n)], capture_output=True, text=True)
    if done.returncode != 0:
        return None, done.stderr.strip().splitlines()[-1:] or [f"exit {done.returncode}"]
    return int(done.stdout.strip().splitlines()[-1]), None


def main():
    scale = int(sys.argv[1]) if len(sys.argv) > 1 else 20_000
    print(f"{'elements':<18}{'n':>9}{'2n':>9}  bytes per element")
    for kind in KINDS:
        small, error = peak_bytes(kind, scale)
        large, error2 = (peak_bytes(kind, 2 * scale) if small else (None, None))
        if small is None or large is None:
            print(f"{kind:<18}{scale:>9}{2 * scale:>9}  failed: {(error or error2)[0]}")
            continue
        print(f"{kind:<18}{scale:>9}{2 * scale:>9}  {(large - small) / scale:10.0f}")


if __name__ == "__main__":
    main()
