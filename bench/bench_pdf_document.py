"""Benchmark (not a test): the font section of bench_pdf_document (three
composite faces, 3,000 distinct glyphs: subsets, widths, CMaps) against
fontTools subsetting the same glyph sets of the same faces in the same run,
and the structure tree of 100,000 records.

    python3 bench/bench_pdf_document.py [BUILD_DIR]
"""
import io
import pathlib
import re
import subprocess
import sys
import time

from fontTools import subset
from fontTools.ttLib import TTFont

FACES = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
         "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"]
GLYPHS = 3000


def fonttools_seconds():
    per_face = GLYPHS // len(FACES)
    start = time.perf_counter()
    for path in FACES:
        font = TTFont(path)
        options = subset.Options()
        options.retain_gids = True
        options.notdef_outline = True
        sub = subset.Subsetter(options)
        order = font.getGlyphOrder()
        sub.populate(glyphs=[order[g] for g in range(1, per_face + 1)])
        sub.subset(font)
        font.save(io.BytesIO())
    return time.perf_counter() - start


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    out = subprocess.run([str(build / "bench_pdf_document"), str(GLYPHS), "100000", *FACES], capture_output=True,
                         text=True, check=True).stdout
    print(out, end="")
    cold = float(re.search(r"cold ([\d.]+) ms", out).group(1)) / 1000
    ft = min(fonttools_seconds() for _ in range(3))
    print("fontTools subsetting: %.1f ms; font section (cold) is %.1fx faster" % (ft * 1000, ft / cold))


if __name__ == "__main__":
    main()
