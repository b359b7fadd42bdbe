#!/usr/bin/env python3
"""Declaration blocks against tinycss2, on the same text in one run: the
engine parses each block's declaration list and compiles it into typed
specified values (one batch hook call for all blocks); tinycss2 only parses
each block with parse_declaration_list.

    python3 bench/bench_declarations.py build/libmiraloten_testhooks.so
"""
import random

from bench_hooks import compare_blocks_with_tinycss2, json_hook, load_hooks, random_blocks

# Declarations of the families the engine types here, with the weights of a
# stylesheet of an application document: box sides and sizes most.
DECLARATIONS = [
    ("margin", ["0 auto", "0", "1rem 0", "8px 16px 4px"], 6),
    ("margin-top", ["12px", "1.5em", "-4px"], 4),
    ("padding", ["8px 16px", "0", "1em"], 6),
    ("padding-left", ["1.5em", "20px"], 3),
    ("width", ["100%", "auto", "320px", "calc(100% - 2rem)"], 5),
    ("height", ["auto", "48px", "100vh"], 3),
    ("max-width", ["960px", "none"], 2),
    ("position", ["relative", "absolute"], 3),
    ("top", ["0", "50%"], 2),
    ("z-index", ["10", "auto"], 1),
    ("overflow", ["hidden", "auto"], 2),
    ("box-sizing", ["border-box"], 1),
    ("border", ["1px solid #d0d7de", "0", "none"], 3),
    ("border-bottom", ["1px solid rgba(0, 0, 0, 0.1)"], 2),
    ("border-radius", ["6px", "50%", "4px 4px 0 0"], 3),
    ("box-shadow", ["0 1px 3px rgba(0, 0, 0, 0.12)"], 1),
    ("flex", ["1", "1 1 0%", "none"], 2),
    ("flex-direction", ["column", "row"], 1),
    ("gap", ["8px", "1rem 2rem"], 1),
    ("justify-content", ["space-between", "center"], 1),
    ("align-items", ["center"], 2),
    ("grid-template-columns", ["repeat(3, 1fr)", "200px 1fr"], 1),
    ("break-inside", ["avoid"], 1),
    ("list-style", ["none", "disc inside"], 1),
    ("text-overflow", ["ellipsis"], 1),
    ("--gap", ["12px"], 1),
]


def main():
    compile_blocks = json_hook(load_hooks(), "mqh_css_compile_declaration_blocks")
    texts = random_blocks(DECLARATIONS, 10_000, random.Random(16), important_share=0.03)
    compare_blocks_with_tinycss2(compile_blocks, texts, target=20)


if __name__ == "__main__":
    main()
