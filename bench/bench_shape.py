#!/usr/bin/env python3
"""Shaping throughput against HarfBuzz (uharfbuzz) on the same fonts and texts
in one run: glyphs per second of bench_shape (the engine, in C++) and of
HarfBuzz through uharfbuzz (one Font per face, one Buffer per text, script and
direction set as the engine decides them; its figure includes the binding's
per-call overhead). Both shape every text of a batch in a loop for about a
second, three times in turn; the best rate of each counts (the machine may
be shared).

Usage: python3 bench/bench_shape.py [path/to/bench_shape]   (default build-bench/bench_shape)
"""
import pathlib
import subprocess
import sys
import tempfile
import time

import uharfbuzz as hb

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python"))
from test_shape_harfbuzz import FONTS, rtl_of, script_of  # noqa: E402

LATIN = ("The quick brown fox jumps over the lazy dog; office affluence, final fjords, AVATAR WAVE "
         "Tomorrow. Ŝtupo façade naïve café – 1\u20442 of 3\u204416 “quoted” text… ")
ARABIC = ("بِسْمِ اللَّهِ الرَّحْمَٰنِ الرَّحِيمِ السلام عليكم ورحمة الله وبركاته، كتب الطالب الدرس "
          "في المكتبة (٢٠٢٤) «الكتاب» لا إله إلا الله ")
HEBREW = "בְּרֵאשִׁית בָּרָא אֱלֹהִים אֵת הַשָּׁמַיִם וְאֵת הָאָרֶץ שלום עולם (123) ספר "
DEVANAGARI = "नमस्ते दुनिया हिन्दी भाषा क्षत्रिय श्री कृष्ण धर्म कर्म विद्यालय प्रार्थना स्त्री "

BATCHES = [
    ("DejaVuSans", LATIN), ("LiberationSerif", LATIN), ("NotoSans", LATIN),
    ("NotoNaskhArabic", ARABIC), ("NotoSansHebrew", HEBREW), ("NotoSansDevanagari", DEVANAGARI),
]


def texts_of(unit, count=40):
    words = (unit * 4).split(" ")
    return [" ".join(words[i % 7: i % 7 + 40]) for i in range(count)]


def harfbuzz_rate(path, texts):
    font = hb.Font(hb.Face(pathlib.Path(path).read_bytes()))
    props = [(script_of(t), "rtl" if rtl_of(t) else "ltr") for t in texts]
    glyphs, start = 0, time.perf_counter()
    while True:
        for text, (script, direction) in zip(texts, props):
            buf = hb.Buffer()
            buf.add_str(text)
            buf.script, buf.direction = script, direction
            hb.shape(font, buf, {})
            glyphs += len(buf)
        secs = time.perf_counter() - start
        if secs >= 1.0:
            return glyphs / secs


def main():
    exe = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build-bench" / "bench_shape"
    print(f"{'font':<20}{'engine':>16}{'HarfBuzz':>16}{'ratio':>8}")
    worst = None
    for name, unit in BATCHES:
        texts = texts_of(unit)
        ours = theirs = 0.0
        with tempfile.NamedTemporaryFile("w", suffix=".txt", encoding="utf-8") as f:
            f.write("\n".join(texts) + "\n")
            f.flush()
            for _ in range(3):
                glyphs, secs = subprocess.run([str(exe), FONTS[name], f.name], check=True, capture_output=True,
                                              text=True).stdout.split()
                ours = max(ours, int(glyphs) / float(secs))
                theirs = max(theirs, harfbuzz_rate(FONTS[name], texts))
        ratio = ours / theirs
        worst = ratio if worst is None else min(worst, ratio)
        print(f"{name:<20}{ours / 1e6:>10.2f} Mg/s{theirs / 1e6:>10.2f} Mg/s{ratio:>7.2f}x")
    print(f"lowest ratio: {worst:.2f}x HarfBuzz")


if __name__ == "__main__":
    main()
