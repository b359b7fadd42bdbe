"""Flex rows of fixed-size boxes laid out by this engine (through the test
hooks) and by WeasyPrint, whose box tree gives each item's border box: the
edges agree within 0.01 pt for justification, gaps, growing, shrinking,
bases, wrapping and cross alignment.

Departure on purpose: when lines are broken, a growing item without a
definite basis counts 0 wide (CSS: its hypothetical main size), so growing
auto-width items share a line where a browser would wrap them; the cases
give growing items a basis. Grid items are placed in (order, document)
order in one pass, without CSS's earlier pass for row-locked items, so the
cases fix columns only. WeasyPrint lays repeat(auto-fill, ...) out as one
column; that count is checked in the C++ tests instead.
"""
import ctypes

import pytest

from conftest import take_buffer

weasyprint = pytest.importorskip("weasyprint")

JUSTIFY = ["flex-start", "flex-end", "center", "safe center", "space-between", "space-around", "space-evenly"]
ALIGN = ["flex-start", "flex-end", "center", "stretch"]

# (container width, gap, justify, align, wrap, items as (basis or None, grow, shrink, width, height))
CASES = [
    *[(300, 10, j, 3, False, [(None, 0, 1, 50, 10), (None, 0, 1, 60, 10), (None, 0, 1, 70, 10)]) for j in range(7)],
    (400, 0, 0, 3, False, [(100, 1, 1, 10, 10), (100, 3, 1, 10, 10)]),
    (300, 0, 0, 3, False, [(300, 0, 1, 10, 10), (100, 0, 1, 10, 10)]),
    (300, 7, 0, 3, False, [(200, 0, 1, 10, 10), (100, 0, 3, 10, 10), (50, 2, 1, 10, 10)]),
    (250, 10, 0, 3, True, [(None, 0, 1, 100, 10), (None, 0, 1, 100, 20), (None, 0, 1, 100, 10), (None, 0, 1, 30, 5)]),
    (250, 10, 4, 3, True, [(None, 0, 1, 100, 10), (None, 0, 1, 100, 20), (None, 0, 1, 100, 10)]),
    (300, 0, 0, 1, False, [(None, 0, 1, 50, 10), (None, 0, 1, 60, 30)]),
    (300, 0, 0, 2, False, [(None, 0, 1, 50, 10), (None, 0, 1, 60, 30)]),
    (300, 5, 2, 2, True, [(120, 1, 1, 120, 15), (120, 1, 1, 120, 25), (None, 0, 1, 80, 5)]),
]


def ours(hooks, case):
    width, gap, justify, align, wrap, items = case
    spec = f"{width} {gap} {justify} {align} {int(wrap)} 0\n"
    spec += "".join(f"{-1 if b is None else b} {g} {s} {w} {h}\n" for b, g, s, w, h in items)
    fn = hooks.mqh_flex_layout
    fn.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p
    n = ctypes.c_size_t()
    ptr = fn(spec.encode(), ctypes.byref(n))
    lines = take_buffer(hooks, ptr, n.value).decode().splitlines()[1:]
    return [tuple(int(v) / 1000 for v in line.split()[1:]) for line in lines]


def weasy(case):
    width, gap, justify, align, wrap, items = case
    divs = "".join(
        f'<div id=i{k} style="flex:{g} {s} {"auto" if b is None else f"{b}pt"};width:{w}pt;height:{h}pt"></div>'
        for k, (b, g, s, w, h) in enumerate(items))
    html = (f"<style>@page{{size:1000pt 1000pt;margin:0}} body{{margin:0}}"
            f"#c{{display:flex;width:{width}pt;gap:{gap}pt;justify-content:{JUSTIFY[justify]};"
            f"align-items:{ALIGN[align]};flex-wrap:{'wrap' if wrap else 'nowrap'}}}</style><div id=c>{divs}</div>")
    root = weasyprint.HTML(string=html).render().pages[0]._page_box
    boxes = {}
    stack = [root]
    while stack:
        b = stack.pop()
        el = getattr(b, "element", None)
        if el is not None and (el.get("id") or "").startswith("i") and getattr(b, "element_tag", "") == "div":
            boxes[int(el.get("id")[1:])] = (b.border_box_x() * 0.75, b.border_box_y() * 0.75, b.border_width() * 0.75)
        stack.extend(getattr(b, "children", None) or [])
    return [boxes[k] for k in range(len(items))]


@pytest.mark.parametrize("case", CASES, ids=[f"case{i}" for i in range(len(CASES))])
def test_flex_row_edges_match_weasyprint(hooks, case):
    mine, theirs = ours(hooks, case), weasy(case)
    for k, ((x, y, w, _h), (tx, ty, tw)) in enumerate(zip(mine, theirs)):
        assert abs(x - tx) <= 0.01 and abs(w - tw) <= 0.01, (k, (x, y, w), (tx, ty, tw))
        if case[3] != 3:  # stretched boxes of a fixed height keep their own top
            assert abs(y - ty) <= 0.01, (k, y, ty)


# Grids through the story compile: (container width, container CSS, item styles, cell of each item)
GRIDS = [
    (400, "grid-template-columns: 100pt 200pt 50pt; gap: 10pt", ["", "", "", ""], [0, 1, 2, 3]),
    (300, "grid-template-columns: 1fr 2fr", ["", ""], [0, 1]),
    (300, "grid-template-columns: 1fr 2fr; column-gap: 12pt", ["", "", ""], [0, 1, 2]),
    (300, "grid-template-columns: repeat(3, 1fr); gap: 12pt", ["", "", "", ""], [0, 1, 2, 3]),
    (400, "grid-template-columns: 100pt 1fr", ["", ""], [0, 1]),
    (300, "grid-template-columns: 100pt 100pt 100pt", ["grid-column: 2", ""], [1, 2]),
    (300, "grid-template-columns: 100pt 100pt 100pt", ["grid-column: 3", "", "grid-column: 1"], [2, 3, 0]),
]


def ours_grid(hooks, width, css, styles):
    fn = hooks.mqh_flex_story_boxes
    fn.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_double, ctypes.POINTER(ctypes.c_size_t)]
    fn.restype = ctypes.c_void_p
    html = "<div id=c>" + "".join(f'<div style="{s}">x</div>' for s in styles) + "</div>"
    n = ctypes.c_size_t()
    ptr = fn(html.encode(), f"#c {{ display: grid; width: {width}pt; {css} }}".encode(), width, ctypes.byref(n))
    out = take_buffer(hooks, ptr, n.value).decode().splitlines()
    return {int(line.split()[0]): tuple(int(v) / 1000 for v in line.split()[1:]) for line in out}


def weasy_grid(width, css, styles):
    divs = "".join(f'<div id=i{k} style="{s}">x</div>' for k, s in enumerate(styles))
    html = (f"<style>@page{{size:2000pt 2000pt;margin:0}} body{{margin:0}}"
            f"#c{{display:grid;width:{width}pt;{css}}}</style><div id=c>{divs}</div>")
    root = weasyprint.HTML(string=html).render().pages[0]._page_box
    boxes, stack = {}, [root]
    while stack:
        b = stack.pop()
        el = getattr(b, "element", None)
        if el is not None and (el.get("id") or "").startswith("i") and getattr(b, "element_tag", "") == "div":
            boxes.setdefault(int(el.get("id")[1:]), (b.border_box_x() * 0.75, b.border_width() * 0.75))
        stack.extend(getattr(b, "children", None) or [])
    return boxes


@pytest.mark.parametrize("case", GRIDS, ids=[f"grid{i}" for i in range(len(GRIDS))])
def test_grid_column_edges_match_weasyprint(hooks, case):
    width, css, styles, cells = case
    mine, theirs = ours_grid(hooks, width, css, styles), weasy_grid(width, css, styles)
    for k, cell in enumerate(cells):
        x, _y, w, _h = mine[cell]
        tx, tw = theirs[k]
        assert abs(x - tx) <= 0.01 and abs(w - tw) <= 0.01, (k, cell, (x, w), (tx, tw))


def test_split_debug_switch_writes_row_draw_lines(hooks):
    """MIRALOTEN_SPLIT_DEBUG, even empty, turns the flex row draw line on;
    read once per process, so each setting runs in its own process."""
    import os
    import subprocess
    import sys
    script = (
        "import ctypes, sys\n"
        "lib = ctypes.CDLL(sys.argv[1])\n"
        "fn = lib.mqh_flex_layout\n"
        "fn.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t)]\n"
        "fn.restype = ctypes.c_void_p\n"
        "n = ctypes.c_size_t()\n"
        "fn(b'250 0 0 3 1 0\\n-1 0 1 100 50\\n-1 0 1 100 50\\n-1 0 1 100 50\\n', ctypes.byref(n))\n")
    path = hooks._name
    env = dict(os.environ, MIRALOTEN_SPLIT_DEBUG="")
    on = subprocess.run([sys.executable, "-c", script, path], env=env, capture_output=True, text=True, check=True)
    assert on.stderr.splitlines() == [
        "flex row draw items=3 lines=2 container=Pt(I32F32(429496729600)) "
        "heights=[Pt(I32F32(214748364800)), Pt(I32F32(214748364800))]"]
    env.pop("MIRALOTEN_SPLIT_DEBUG")
    off = subprocess.run([sys.executable, "-c", script, path], env=env, capture_output=True, text=True, check=True)
    assert off.stderr == ""
