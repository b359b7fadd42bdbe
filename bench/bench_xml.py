#!/usr/bin/env python3
"""Benchmark (not a test): parse_xml against lxml's etree.fromstring on the same
generated 10 MiB SVG, in one run; prints the best time of each and their ratio.

    python3 bench/bench_xml.py [path/to/bench_xml]   (default build/bench_xml; needs lxml from pip)
"""
import pathlib
import random
import subprocess
import sys
import tempfile
import time

from lxml import etree

ROOT = pathlib.Path(__file__).resolve().parents[1]
TARGET = 10 << 20


def svg(rng):
    """An illustration-style SVG: groups, paths with long data, shapes, gradients and text."""
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n'
             '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
             'width="1000" height="1000" viewBox="0 0 1000 1000">\n<defs>\n']
    for i in range(50):
        parts.append(f'  <linearGradient id="g{i}" x1="0" y1="0" x2="1" y2="1">'
                     f'<stop offset="0" stop-color="#{rng.randrange(1 << 24):06x}"/>'
                     f'<stop offset="1" stop-color="#{rng.randrange(1 << 24):06x}" stop-opacity="0.5"/>'
                     '</linearGradient>\n')
    parts.append("</defs>\n")
    size = sum(len(p) for p in parts)
    n = 0
    while size < TARGET:
        n += 1
        chunk = [f'<g id="layer{n}" transform="translate({rng.randint(0, 900)} {rng.randint(0, 900)})" '
                 f'fill="url(#g{n % 50})">\n']
        for _ in range(rng.randint(3, 12)):
            kind = rng.random()
            if kind < 0.5:
                d = "M" + " ".join(f"{rng.uniform(0, 100):.2f},{rng.uniform(0, 100):.2f}"
                                   for _ in range(rng.randint(4, 40))) + " Z"
                chunk.append(f'  <path d="{d}" stroke="#333" stroke-width="0.5" fill-rule="evenodd"/>\n')
            elif kind < 0.7:
                chunk.append(f'  <rect x="{rng.randint(0, 99)}" y="{rng.randint(0, 99)}" width="10" height="5" '
                             f'rx="1" style="fill:#{rng.randrange(1 << 24):06x};opacity:.8"/>\n')
            elif kind < 0.85:
                chunk.append(f'  <circle cx="{rng.randint(0, 99)}" cy="{rng.randint(0, 99)}" r="3"/>\n')
            else:
                chunk.append(f'  <text x="1" y="2" font-family="Sans">Label {n} &amp; <tspan dy="1">more'
                             '</tspan></text>\n')
        chunk.append("</g>\n")
        text = "".join(chunk)
        parts.append(text)
        size += len(text)
    parts.append("</svg>\n")
    return "".join(parts).encode()


def best_ms(fn, data, rounds=15):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        fn(data)
        best = min(best, (time.perf_counter() - start) * 1000)
    return best


def main():
    exe = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "bench_xml"
    data = svg(random.Random(2026))
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "drawing.svg"
        path.write_bytes(data)
        out = subprocess.run([str(exe), str(path)], check=True, capture_output=True, text=True).stdout
    engine = float(out.split("\t")[2].split()[0])
    lxml_ms = best_ms(etree.fromstring, data)
    print(f"10 MiB SVG ({len(data) / 1e6:.2f} MB, {out.split(chr(9))[3].strip()}):")
    print(f"  parse_xml          {engine:8.2f} ms")
    print(f"  lxml fromstring    {lxml_ms:8.2f} ms")
    print(f"  ratio engine/lxml  {engine / lxml_ms:8.2f}")


if __name__ == "__main__":
    main()
