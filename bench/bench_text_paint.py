#!/usr/bin/env python3
"""Text painting against WeasyPrint in one run: the engine's draw of every
paragraph of a prose document (bench_text_paint, in C++, preview sans face)
against WeasyPrint's full render of the same document in the same face and
width. Prints both times and their ratio; the engine's painting should take
at most 1/100 of the render.

Usage: python3 bench/bench_text_paint.py [path/to/bench_text_paint]   (default build-bench/bench_text_paint)
"""
from prose_vs_weasyprint import run_engine, weasyprint_best


def main():
    out, figures, paragraphs = run_engine("bench_text_paint")
    print(out, end="")
    ours = float(figures["document_draw_seconds"])
    best = weasyprint_best(paragraphs, lambda doc: doc.render())
    print(f"engine_draw_seconds {ours:.6f}\nweasyprint_render_seconds {best:.6f}\nratio {best / ours:.1f}")


if __name__ == "__main__":
    main()
