"""The prose document of the text benchmarks against WeasyPrint: the C++
benchmark run over it (its figures by name) and WeasyPrint's best of three
over the same document in the same face and width. Not a benchmark itself."""
import pathlib
import subprocess
import sys
import tempfile
import time

import weasyprint

ROOT = pathlib.Path(__file__).resolve().parents[1]
SANS = ROOT / "src" / "font" / "faces" / "preview_fonts" / "MiralotenPreviewSans-Regular.ttf"
PROSE = ("Far out in the uncharted backwaters of the unfashionable end of the western spiral arm of the Galaxy lies "
         "a small unregarded yellow sun. Orbiting this at a distance of roughly ninety-two million miles is an "
         "utterly insignificant little blue green planet whose ape-descended life forms are so amazingly primitive "
         "that they still think digital watches are a pretty neat idea.")
WIDTH = 450


def run_engine(default_binary):
    """The benchmark binary (argv[1], else build-bench/<default_binary>) over
    200 paragraphs of prose: its output, its figures by name, the paragraphs."""
    binary = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build-bench" / default_binary)
    paragraphs = [PROSE] * 200
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("\n\n".join(paragraphs))
    out = subprocess.run([str(binary), f.name, str(WIDTH)], check=True, capture_output=True, text=True).stdout
    return out, dict(line.split() for line in out.splitlines()), paragraphs


def weasyprint_best(paragraphs, step):
    """The best of three timings of step(weasyprint.HTML) over the paragraphs."""
    html = (f"<style>@font-face {{ font-family: Probe; src: url({SANS.as_uri()}) }}"
            f"@page {{ size: {WIDTH + 72}pt 792pt; margin: 36pt }}"
            f"p {{ font-family: Probe; font-size: 12pt; margin: 0 }}</style>"
            + "".join(f"<p>{p}</p>" for p in paragraphs))
    best = 1e9
    for _ in range(3):
        t0 = time.perf_counter()
        step(weasyprint.HTML(string=html))
        best = min(best, time.perf_counter() - t0)
    return best
