#!/usr/bin/env python3
"""Colour parsing against tinycss2's CSS Color 4 parser, on the same 100,000
colour texts in one run: the engine parses them all in one batch hook call;
tinycss2 parses each text with tinycss2.color4.parse_color.

    python3 bench/bench_css_color.py build/libmiraloten_testhooks.so
"""
import random

import tinycss2.color4

from bench_hooks import best, json_hook, load_hooks


def color_texts(n, rng):
    names = sorted(tinycss2.color4._COLOR_KEYWORDS)
    byte = lambda: rng.randint(0, 255)
    pct = lambda: f"{rng.randint(0, 100)}%"
    shapes = [
        lambda: f"#{byte():02x}{byte():02x}{byte():02x}",
        lambda: f"#{rng.randint(0, 4095):03x}",
        lambda: rng.choice(names),
        lambda: f"rgb({byte()} {byte()} {byte()})",
        lambda: f"rgba({byte()}, {byte()}, {byte()}, 0.{rng.randint(0, 9)})",
        lambda: f"hsl({rng.randint(0, 359)} {pct()} {pct()})",
        lambda: f"hwb({rng.randint(0, 359)}deg {pct()} {pct()})",
        lambda: f"lab({rng.randint(0, 100)} {rng.randint(-100, 100)} {rng.randint(-100, 100)})",
        lambda: f"oklch(0.{rng.randint(1, 9)} 0.{rng.randint(0, 3)} {rng.randint(0, 359)})",
        lambda: f"color(display-p3 0.{rng.randint(0, 9)} 0.{rng.randint(0, 9)} 0.{rng.randint(0, 9)})",
    ]
    return [rng.choice(shapes)() for _ in range(n)]


def main():
    batch_hook = json_hook(load_hooks(), "mqh_css_color_batch")

    texts = color_texts(100_000, random.Random(15))
    batch = "\n".join(texts).encode()

    def engine():
        return batch_hook(batch)

    def peer():
        return sum(tinycss2.color4.parse_color(t) is not None for t in texts)

    engine_s, summary = best(engine)
    peer_s, peer_valid = best(peer, reps=3)
    print(f"texts: {summary['count']} (engine: {summary['valid']} colours, tinycss2: {peer_valid})")
    print(f"engine parse_color:   {engine_s * 1e3:8.2f} ms  ({engine_s / len(texts) * 1e9:7.1f} ns/text)")
    print(f"tinycss2 parse_color: {peer_s * 1e3:8.2f} ms  ({peer_s / len(texts) * 1e9:7.1f} ns/text)")
    print(f"ratio: {peer_s / engine_s:.1f}x (budget: at least 50x)")


if __name__ == "__main__":
    main()
