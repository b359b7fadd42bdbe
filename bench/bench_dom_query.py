#!/usr/bin/env python3
"""Benchmark (not a test): query_selector_all against selectolax (lexbor) on the
same generated document of 10,000 elements, parsing excluded, in one run.

    python3 bench/bench_dom_query.py [path/to/bench_dom_query]   (default build/bench_dom_query)
"""
import pathlib
import random
import subprocess
import sys
import tempfile
import time

from selectolax.lexbor import LexborHTMLParser

ROOT = pathlib.Path(__file__).resolve().parents[1]
SELECTORS = ["div p.x", "p", "#e5000", "div > p + span", "[data-k^=v1]"]


def document(rng, count=10_000):
    """Nested sections of divs holding paragraphs (some of class x), spans and links."""
    out = ["<!DOCTYPE html><html><head><title>q</title></head><body>"]
    made = 0
    depth = 0
    while made < count:
        r = rng.random()
        if r < 0.25 and depth < 12:
            out.append(f'<div id="e{made}" class="box c{made % 7}">')
            depth += 1
        elif r < 0.35 and depth > 0:
            out.append("</div>")
            depth -= 1
            continue
        elif r < 0.7:
            cls = "x" if rng.random() < 0.3 else "y"
            out.append(f'<p id="e{made}" class="{cls} t">para {made}</p>')
        elif r < 0.9:
            out.append(f'<span id="e{made}" data-k="v{made}">s</span>')
        else:
            out.append(f'<a id="e{made}" href="/l{made}">l</a>')
        made += 1
    out.append("</div>" * depth + "</body></html>")
    return "".join(out)


def best_us(fn, rounds=200):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        best = min(best, (time.perf_counter() - start) * 1e6)
    return best


def main():
    exe = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "bench_dom_query"
    html = document(random.Random(2026))
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "doc.html"
        path.write_text(html, encoding="utf-8")
        out = subprocess.run([str(exe), str(path), *SELECTORS], check=True, capture_output=True, text=True).stdout
    engine = {line.split("\t")[0]: (int(line.split("\t")[1]), float(line.split("\t")[2]))
              for line in out.strip().splitlines()}
    tree = LexborHTMLParser(html)
    print(f"{'selector':<18}{'matches':>8}  {'engine us':>10}  {'selectolax us':>14}  {'ratio':>6}")
    for sel in SELECTORS:
        n, ours = engine[sel]
        theirs = best_us(lambda: tree.css(sel))
        assert len(tree.css(sel)) == n, (sel, n, len(tree.css(sel)))
        print(f"{sel:<18}{n:>8}  {ours:>10.1f}  {theirs:>14.1f}  {ours / theirs:>6.2f}")


if __name__ == "__main__":
    main()
