#!/usr/bin/env python3
"""Paragraph layout against WeasyPrint in one run: the engine's wrap of every
paragraph of a prose document (bench_text_layout, in C++, preview sans face)
against WeasyPrint's full render of the same document in the same face and
width. Prints both times and their ratio; the engine's layout should take at
most 1/60 of the render.

Usage: python3 bench/bench_text_layout.py [path/to/bench_text_layout]   (default build-bench/bench_text_layout)
"""
from prose_vs_weasyprint import run_engine, weasyprint_best


def main():
    out, figures, paragraphs = run_engine("bench_text_layout")
    ours = float(figures["document_seconds"])
    best = weasyprint_best(paragraphs, lambda doc: doc.write_pdf())
    print(out.strip())
    print(f"weasyprint_seconds {best:.4f}")
    print(f"ratio 1/{best / ours:.0f} (at most 1/60 wanted)")


if __name__ == "__main__":
    main()
