#!/usr/bin/env python3
"""Text painting against WeasyPrint in one run: the engine's draw of every
paragraph of a prose document (bench_text_paint, in C++, preview sans face)
against WeasyPrint's full render of the same document in the same face and
width. Prints both times and their ratio; the engine's painting should take
at most 1/100 of the render.

Usage: python3 bench/bench_text_paint.py [path/to/bench_text_paint]   (default build-bench/bench_text_paint)
"""
import pathlib
import subprocess
import sys
import tempfile
import time

import weasyprint

ROOT = pathlib.Path(__file__).resolve().parents[1]
SANS = ROOT / "src" / "font" / "preview_fonts" / "MiralotenPreviewSans-Regular.ttf"
PROSE = ("Far out in the uncharted backwaters of the unfashionable end of the western spiral arm of the Galaxy lies "
         "a small unregarded yellow sun. Orbiting this at a distance of roughly ninety-two million miles is an "
         "utterly insignificant little blue green planet whose ape-descended life forms are so amazingly primitive "
         "that they still think digital watches are a pretty neat idea.")
WIDTH = 450


def main():
    binary = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build-bench" / "bench_text_paint")
    paragraphs = [PROSE] * 200
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("\n\n".join(paragraphs))
    out = subprocess.run([str(binary), f.name, str(WIDTH)], check=True, capture_output=True, text=True).stdout
    print(out, end="")
    figures = dict(line.split() for line in out.splitlines())
    ours = float(figures["document_draw_seconds"])
    html = (f"<style>@font-face {{ font-family: Probe; src: url({SANS.as_uri()}) }}"
            f"@page {{ size: {WIDTH + 72}pt 792pt; margin: 36pt }}"
            f"p {{ font-family: Probe; font-size: 12pt; margin: 0 }}</style>"
            + "".join(f"<p>{p}</p>" for p in paragraphs))
    best = 1e9
    for _ in range(3):
        t0 = time.perf_counter()
        weasyprint.HTML(string=html).render()
        best = min(best, time.perf_counter() - t0)
    print(f"engine_draw_seconds {ours:.6f}\nweasyprint_render_seconds {best:.6f}\nratio {best / ours:.1f}")


if __name__ == "__main__":
    main()
