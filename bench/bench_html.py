#!/usr/bin/env python3
"""HTML parsing throughput: the engine's parser against Python's html.parser
and html5lib, on the same generated documents, in one run.

Usage: python3 bench/bench_html.py [path/to/bench_html]   (default build-tests/bench_html)
"""
import html.parser
import pathlib
import random
import subprocess
import sys
import tempfile
import time

import html5lib

ROOT = pathlib.Path(__file__).resolve().parents[1]


def article(target, rng):
    """A long article: sections, paragraphs with inline markup and references, lists and tables."""
    parts = ["<!DOCTYPE html><html><head><meta charset=utf-8><title>Article</title>"
             "<style>table{border-collapse:collapse}</style></head><body><article>"]
    size = len(parts[0])
    n = 0
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
    while size < target:
        n += 1
        sec = [f'<section id="s{n}"><h2>Section {n}</h2>']
        for _ in range(rng.randint(2, 5)):
            text = " ".join(rng.choice(words) for _ in range(rng.randint(20, 60)))
            sec.append(f'<p class="body">{text} <em>{rng.choice(words)}</em> &amp; '
                       f'<a href="/ref?id={n}&amp;x={rng.randint(0, 99)}">link</a> &mdash; '
                       f'<strong>{rng.choice(words)}</strong>.</p>\n')
        tag = rng.choice(["ul", "ol"])
        sec.append(f"<{tag}>" + "".join(
            f"<li>{rng.choice(words)} <code>x{i}</code>"
            + ("<ul><li>nested</li><li>items</li></ul>" if i % 3 == 0 else "") + "</li>"
            for i in range(rng.randint(3, 8))) + f"</{tag}>\n")
        rows = "".join(
            "<tr>" + "".join(f"<td>{rng.randint(0, 9999)} &euro;</td>" for _ in range(4)) + "</tr>\n"
            for _ in range(rng.randint(3, 10)))
        sec.append("<table class=data><caption>Figures</caption><thead><tr><th>A</th><th>B</th><th>C</th>"
                   f"<th>D</th></tr></thead><tbody>{rows}</tbody></table></section>\n")
        chunk = "".join(sec)
        parts.append(chunk)
        size += len(chunk)
    parts.append("</article></body></html>")
    return "".join(parts)


def loose(target, rng):
    """Hand-written style markup: omitted end tags, implied table parts, stray tags."""
    parts = ["<title>Loose</title>"]
    size = 0
    while size < target:
        chunk = ("<p>Paragraph with <b>bold <i>both</b> italic</i> text &copy 2024"
                 "<ul><li>one<li>two<li>three</ul>"
                 "<table><tr><td>a<td>b<tr><td>c<td>d</table>"
                 "<dl><dt>term<dd>definition</dl><br><img src=x.png alt=pic>\n")
        parts.append(chunk)
        size += len(chunk)
    return "".join(parts)


def rate(fn, text, min_secs=1.0):
    rounds, start = 0, time.perf_counter()
    while True:
        fn(text)
        rounds += 1
        secs = time.perf_counter() - start
        if secs >= min_secs:
            return len(text.encode()) * rounds / secs / 1e6


def py_html_parser(text):
    p = html.parser.HTMLParser()
    p.feed(text)
    p.close()


def main():
    exe = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build-tests" / "bench_html"
    rng = random.Random(2026)
    docs = {"article-5MB": article(5 << 20, rng), "loose-5MB": loose(5 << 20, rng)}
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for name, text in docs.items():
            path = pathlib.Path(tmp) / f"{name}.html"
            path.write_text(text, encoding="utf-8")
            paths.append(str(path))
        out = subprocess.run([str(exe), *paths], check=True, capture_output=True, text=True).stdout
    engine = {pathlib.Path(line.split("\t")[0]).stem: line.split("\t")[2] for line in out.strip().splitlines()}
    print(f"{'document':<14}{'size':>9}  {'engine':>12}  {'html.parser':>12}  {'html5lib':>12}")
    for name, text in docs.items():
        size = len(text.encode()) / 1e6
        hp = rate(py_html_parser, text)
        h5 = rate(html5lib.parse, text, min_secs=0.1)
        print(f"{name:<14}{size:>7.2f}MB  {engine[name]:>12}  {hp:>7.2f} MB/s  {h5:>7.2f} MB/s")


if __name__ == "__main__":
    main()
