#!/usr/bin/env python3
"""Font, text, transform and filter declarations against tinycss2, on the same
text in one run: the engine parses each block's declaration list and compiles
it into typed specified values (one batch hook call for all blocks); tinycss2
only parses each block with parse_declaration_list.

    python3 bench/bench_css_text_effects.py build/libmiraloten_testhooks.so
"""
import random

from bench_hooks import compare_blocks_with_tinycss2, json_hook, load_hooks, random_blocks

# Declarations of the text and effects families, with the weights of a
# stylesheet of an application document.
DECLARATIONS = [
    ("font-family", ['"Helvetica Neue", Arial, sans-serif', "Georgia, serif", "monospace"], 4),
    ("font-size", ["14px", "1.25rem", "small", "120%", "var(--size)"], 5),
    ("line-height", ["1.5", "20px", "normal"], 3),
    ("font-weight", ["600", "bold", "normal"], 3),
    ("font-style", ["italic", "normal"], 1),
    ("font", ["italic bold 12px/1.5 Georgia, serif", "14px/20px system-ui"], 2),
    ("font-variant", ["small-caps"], 1),
    ("letter-spacing", ["0.02em", "normal"], 2),
    ("text-align", ["center", "left", "justify"], 3),
    ("text-transform", ["uppercase"], 1),
    ("text-decoration", ["none", "underline dotted #c00"], 2),
    ("text-indent", ["2em"], 1),
    ("white-space", ["nowrap", "pre-wrap"], 2),
    ("word-break", ["break-word"], 1),
    ("text-overflow", ["ellipsis"], 1),
    ("text-shadow", ["0 1px 2px rgba(0, 0, 0, 0.3)"], 1),
    ("vertical-align", ["middle", "-2px"], 1),
    ("direction", ["rtl"], 1),
    ("transform", ["translate(-50%, -50%) rotate(45deg)", "scale(1.05)", "none"], 3),
    ("transform-origin", ["left top", "50% 50%"], 1),
    ("opacity", ["0.8", "0"], 2),
    ("filter", ["blur(2px) brightness(120%)", "drop-shadow(0 2px 4px rgba(0, 0, 0, 0.2))"], 2),
    ("mix-blend-mode", ["multiply"], 1),
    ("clip-path", ["circle(50% at 50% 50%)", "inset(0 round 4px)"], 1),
    ("will-change", ["transform, opacity"], 1),
]


def main():
    compile_blocks = json_hook(load_hooks(), "mqh_css_compile_declaration_blocks")
    compare_blocks_with_tinycss2(compile_blocks, random_blocks(DECLARATIONS, 10_000, random.Random(17)), target=20)


if __name__ == "__main__":
    main()
