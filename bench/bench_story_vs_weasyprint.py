"""The whole story compile against WeasyPrint's full render of the same
document, in one run: bench_story writes its generated 10,000-element
document (with bench_cascade's 2,000-rule sheet in a style element) and
prints its compile time; WeasyPrint then renders that file to a PDF, best
of `runs`, in process CPU time (wall time beside it). Prints the ratio of
the two. Not a test.

    python3 bench/bench_story_vs_weasyprint.py build-bench/bench_story [elements] [runs]
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import weasyprint


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build-bench/bench_story"
    elements = sys.argv[2] if len(sys.argv) > 2 else "10000"
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "story.html")
        out = subprocess.run([binary, elements, path], check=True, capture_output=True, text=True).stdout
        print(out, end="")
        ours = float(re.search(r"whole compile ([0-9.]+) ms", out).group(1)) / 1e3
        best_cpu = best_wall = None
        for _ in range(runs):
            c0, w0 = time.process_time(), time.perf_counter()
            weasyprint.HTML(filename=path).write_pdf(os.path.join(folder, "story.pdf"))
            cpu, wall = time.process_time() - c0, time.perf_counter() - w0
            best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
            best_wall = wall if best_wall is None else min(best_wall, wall)
    print(f"weasyprint full render: {best_cpu:.2f} s CPU ({best_wall:.2f} s wall)")
    print(f"whole compile / weasyprint render: 1/{best_cpu / ours:.1f} by CPU time (target at most 1/60)")


if __name__ == "__main__":
    main()
