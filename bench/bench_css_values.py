#!/usr/bin/env python3
"""Length values against tinycss2, on the same 100,000 value texts in one run:
the engine parses, evaluates (calc() and the math functions) and resolves
each text in one batch hook call; tinycss2 only tokenizes each text into
component values (parse_component_value_list).

    python3 bench/bench_css_values.py build/libmiraloten_testhooks.so
"""
import random

import tinycss2

from bench_hooks import best, json_hook, load_hooks


def value_texts(n, rng):
    units = ["px", "pt", "em", "rem", "%", "in", "mm", "ex"]

    def dim():
        return f"{rng.randint(0, 999)}{rng.choice(['', '.5', '.25', '.125'])}{rng.choice(units)}"

    shapes = [
        lambda: dim(),
        lambda: dim(),
        lambda: dim(),
        lambda: f"calc(100% - {dim()})",
        lambda: f"calc({dim()} + {dim()} * 2)",
        lambda: f"clamp({rng.randint(1, 20)}pt, {rng.randint(1, 99)}%, {rng.randint(21, 90)}pt)",
        lambda: f"min({rng.randint(1, 99)}%, {rng.randint(1, 500)}px)",
        lambda: f"max({dim()}, {dim()})",
        lambda: f"calc(({dim()} - 3 * {dim()}) / 4)",
    ]
    return [rng.choice(shapes)() for _ in range(n)]


def main():
    batch_hook = json_hook(load_hooks(), "mqh_css_length_batch")

    texts = value_texts(100_000, random.Random(14))
    batch = "\n".join(texts).encode()

    def engine():
        return batch_hook(batch)

    def peer():
        return sum(len(tinycss2.parse_component_value_list(t)) for t in texts)

    engine_s, summary = best(engine)
    peer_s, tokens = best(peer, reps=3)
    print(f"texts: {summary['count']} ({summary['valid']} valid lengths), {len(batch) / 1e6:.2f} MB")
    print(f"engine parse + evaluate + resolve: {engine_s * 1e3:8.2f} ms  ({engine_s / len(texts) * 1e9:7.1f} ns/text)")
    print(f"tinycss2 component values:         {peer_s * 1e3:8.2f} ms  ({peer_s / len(texts) * 1e9:7.1f} ns/text,"
          f" {tokens} values)")
    print(f"ratio: {peer_s / engine_s:.1f}x")


if __name__ == "__main__":
    main()
