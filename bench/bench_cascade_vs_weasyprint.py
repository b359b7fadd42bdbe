"""The peer of bench_cascade: WeasyPrint's cascade over the same generated
2,000-rule sheet and the same two 10,000-element documents, best of three
each, in CPU time. The sheet goes in as a parsed user stylesheet (parsing
is not timed); the time is get_all_computed_styles plus, per element, one
style lookup and the read of one property, then, as a second figure, of
every property (WeasyPrint computes values lazily, so the reads count). Run bench_cascade beside it for our
figures. Not a test.

    python3 bench/bench_cascade_vs_weasyprint.py build-bench/bench_cascade

WeasyPrint differs in what it sees: html5lib mends the generated nesting
(cells outside tables, blocks inside paragraphs), so its element count is
printed beside its time.
"""
import os
import subprocess
import sys
import tempfile
import time

import weasyprint
from weasyprint.css import get_all_computed_styles


def cascade(html_text, sheet, every_property):
    html = weasyprint.HTML(string=html_text)
    elements = list(html.etree_element.iter())
    t0 = time.process_time()
    style_for = get_all_computed_styles(html, user_stylesheets=[sheet])
    for element in elements:
        style = style_for(element)
        if style is None:
            continue
        if every_property:
            for key in list(style.keys()):
                style[key]
        else:
            style["display"]
    return time.process_time() - t0, len(elements)


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build-bench/bench_cascade"
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([binary, "write", folder], check=True)
        with open(os.path.join(folder, "sheet.css"), encoding="utf-8") as f:
            sheet = weasyprint.CSS(string=f.read())
        for name in ("random", "regular"):
            with open(os.path.join(folder, name + ".html"), encoding="utf-8") as f:
                text = f.read()
            for every_property in (False, True):
                best, count = min(cascade(text, sheet, every_property) for _ in range(3))
                what = "every property" if every_property else "one property"
                print(f"weasyprint cascade, {name} document ({count} elements), {what}: "
                      f"{best / count * 1e6:.2f} us per element")


if __name__ == "__main__":
    main()
