"""Block containers through PdfEngine.render_pdf against WeasyPrint's PDF of
the same HTML, same run: every box paints a background of its own colour,
and the filled rectangles of each colour (the border boxes, page by page)
agree within 0.01 pt. The cases cover margin collapsing (siblings, parent
and first or last child, negative margins, empty boxes), auto margins,
padding and borders, box-sizing, percentages, min and max heights, floats
with clearance, relative and absolute offsets and a box cut over two
pages.

Departures on purpose: this engine's user-agent sheet gives no default
margins, so every case sets the margins it uses (and body margin 0); box
widths are kept on whole CSS pixels (0.75 pt), so the widths are whole
pixels (the horizontal positions too). Four cases are marked as expected to differ: an empty box between
siblings collapses its own two margins first and then with each neighbour
in turn (CSS collapses all the adjoining margins as one set); the first
fragment of a cut box ends below its last placed child, where CSS extends
it to the end of the page; the top margin of the first child after a
break is kept (collapsing through the rest's top edge), where CSS truncates
margins adjoining an unforced break; and a cleared box keeps its top margin
below the float, where CSS's clearance absorbs it.
"""
import io
from decimal import Decimal

import pytest

pikepdf = pytest.importorskip("pikepdf")
weasyprint = pytest.importorskip("weasyprint")

from engine_support import options  # noqa: E402

PAGE = "@page { size: 600pt 300pt; margin: 0 } body { margin: 0 } div { margin: 0 }"

# Background colours of the boxes, by name in the cases.
COLOURS = {"a": "#ff0000", "b": "#00ff00", "c": "#0000ff", "d": "#ffff00", "e": "#ff00ff", "f": "#00ffff"}

CASES = {
    "sibling margins collapse": """
        <div style="height:20pt;margin-bottom:20pt;background:a"></div>
        <div style="height:20pt;margin-top:-5pt;background:b"></div>
        <div style="height:20pt;margin-top:12pt;margin-bottom:30pt;background:c"></div>
        <div style="height:20pt;margin-top:-40pt;background:d"></div>""",
    "parent and child margins collapse": """
        <div style="margin-top:10pt;background:a">
          <div style="margin-top:25pt;margin-bottom:8pt;height:15pt;background:b"></div>
        </div>
        <div style="margin-top:4pt;height:10pt;background:c"></div>""",
    "padding and borders stop collapsing": """
        <div style="margin:10pt;padding:5pt;border:3pt solid black;background:a">
          <div style="margin:7pt 0;height:20pt;background:b"></div>
          <div style="margin:7pt 20pt;padding:4pt;background:c"><div style="height:10pt;background:d"></div></div>
        </div>""",
    "empty boxes collapse through": """
        <div style="height:10pt;margin-bottom:10pt;background:a"></div>
        <div style="margin-top:15pt;margin-bottom:-3pt"></div>
        <div style="height:10pt;margin-top:6pt;background:b"></div>""",
    "widths and auto margins": """
        <div style="width:99pt;margin:5pt auto;height:10pt;background:a"></div>
        <div style="width:150pt;margin-left:auto;height:10pt;background:b"></div>
        <div style="width:50%;margin-left:10%;padding:0 5%;height:10pt;background:c"></div>
        <div style="width:150pt;margin:0 20pt;height:10pt;background:d"></div>""",
    "box sizing": """
        <div style="box-sizing:border-box;width:200pt;height:50pt;padding:10pt;border:5pt solid black;
                    margin:6pt;background:a"></div>
        <div style="width:200pt;height:50pt;padding:10pt;border:5pt solid black;margin:6pt;background:b"></div>""",
    "min and max heights": """
        <div style="min-height:40pt;margin-bottom:5pt;background:a"><div style="height:10pt;background:b"></div></div>
        <div style="max-height:15pt;margin-bottom:5pt;background:c"><div style="height:30pt"></div></div>
        <div style="height:10pt;min-height:25pt;max-height:5pt;background:d"></div>""",
    "nested boxes": """
        <div style="padding:10pt;background:a">
          <div style="padding:8pt 4pt;margin:0 6pt;background:b">
            <div style="padding:3pt;border-left:12pt solid black;background:c">
              <div style="height:12pt;margin:0 30pt 0 0;background:d"></div>
            </div>
          </div>
        </div>""",
    "floats and clearance": """
        <div style="float:left;width:60pt;height:40pt;background:a"></div>
        <div style="float:right;width:90pt;height:25pt;background:b"></div>
        <div style="clear:left;height:10pt;background:c"></div>
        <div style="height:10pt;background:d"></div>""",
    "clearance with a top margin": """
        <div style="float:left;width:60pt;height:40pt;background:a"></div>
        <div style="clear:left;height:10pt;margin-top:5pt;background:c"></div>""",
    "relative and absolute offsets": """
        <div style="position:relative;margin:20pt;height:100pt;background:a">
          <div style="position:relative;top:7pt;left:-5pt;height:10pt;background:b"></div>
          <div style="position:absolute;right:10pt;top:15pt;width:40pt;height:20pt;background:c"></div>
          <div style="position:absolute;left:25%;bottom:0;width:30pt;height:12pt;background:d"></div>
        </div>""",
    "a box cut over two pages": """
        <div style="height:40pt;margin-bottom:20pt;background:a"></div>
        <div style="padding:10pt;margin:0 15pt;border-bottom:4pt solid black;background:b">
          <div style="height:230pt;background:c"></div>
          <div style="height:100pt;background:d"></div>
          <div style="height:20pt;margin-top:5pt;background:e"></div>
        </div>""",
    "a margin after the break": """
        <div style="padding:10pt;margin:0 15pt;background:b">
          <div style="height:290pt;background:c"></div>
          <div style="height:100pt;margin-top:12pt;background:d"></div>
        </div>""",
    "a first fragment ending above the page end": """
        <div style="height:40pt;margin-bottom:20pt;background:a"></div>
        <div style="padding:10pt;margin:0 15pt;background:b">
          <div style="height:150pt;background:c"></div>
          <div style="height:150pt;background:d"></div>
        </div>""",
}


def colour_html(body):
    for name, value in COLOURS.items():
        body = body.replace(f"background:{name}\"", f"background:{value}\"")
    return f"<html><body>{body}</body></html>"


def mul(a, b):
    return [a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
            a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]]


def filled_rects(data):
    """Per page: {colour: sorted [(x, top, w, h)]} of rectangles filled in a
    colour of COLOURS and cut to the rectangular clips around them, in
    points from the page's top-left corner."""
    wanted = {tuple(int(v[i:i + 2], 16) / 255 for i in (1, 3, 5)) for v in COLOURS.values()}
    pages = []
    with pikepdf.open(io.BytesIO(data)) as pdf:
        for page in pdf.pages:
            height = float(page.mediabox[3]) - float(page.mediabox[1])
            ctm, clip, fill = [1, 0, 0, 1, 0, 0], None, None
            stack, path, out, clipping = [], [], {}, False

            def to_page(r):
                x, y, w, h = r
                xs = [ctm[0] * px + ctm[2] * py + ctm[4] for px, py in ((x, y), (x + w, y + h))]
                ys = [ctm[1] * px + ctm[3] * py + ctm[5] for px, py in ((x, y), (x + w, y + h))]
                return (min(xs), min(ys), max(xs), max(ys))

            def cut(a, b):
                return a if b is None else (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))

            for operands, op in pikepdf.parse_content_stream(page):
                op = str(op)
                nums = [float(x) if isinstance(x, (int, float, Decimal)) else x for x in operands]
                if op == "q":
                    stack.append((ctm, fill, clip))
                elif op == "Q":
                    ctm, fill, clip = stack.pop()
                elif op == "cm":
                    ctm = mul([float(x) for x in nums], ctm)
                elif op == "rg":
                    fill = tuple(round(float(x), 3) for x in nums)
                elif op == "re":
                    path.append(to_page([float(x) for x in nums]))
                elif op in ("W", "W*"):
                    clipping = True
                elif op in ("f", "f*", "F", "n", "S", "s", "B", "B*", "b", "b*"):
                    key = next((c for c in wanted if fill and all(abs(c[i] - fill[i]) < 0.002 for i in range(3))),
                               None)
                    for r in path if key and op in ("f", "f*", "F") else []:
                        x0, y0, x1, y1 = cut(r, clip)
                        if x1 > x0 and y1 > y0:
                            out.setdefault(key, []).append((x0, height - y1, x1 - x0, y1 - y0))
                    if clipping and len(path) == 1:
                        clip = cut(path[0], clip)
                    path, clipping = [], False
            pages.append({k: sorted(v) for k, v in out.items()})
    return pages


@pytest.fixture(scope="module")
def engine():
    import _miraloten
    return _miraloten, _miraloten._dispatch(None, "PdfEngine.new", options(page_width=600.0, page_height=300.0))


DEPARTURES = {
    "empty boxes collapse through": "pairwise collapsing through an empty box",
    "a first fragment ending above the page end": "a cut box's first fragment ends at its content",
    "a margin after the break": "the top margin of the first child after a break is kept",
    "clearance with a top margin": "a cleared box keeps its top margin below the float",
}


@pytest.mark.parametrize("name", [
    pytest.param(n, marks=pytest.mark.xfail(strict=True, reason=DEPARTURES[n]))
    if n in DEPARTURES else n for n in CASES])
def test_border_boxes_match_weasyprint(engine, name):
    mq, handle = engine
    html = colour_html(CASES[name])
    ours = filled_rects(bytes(mq._dispatch(handle, "PdfEngine.render_pdf", [html, PAGE, None])))
    theirs = filled_rects(weasyprint.HTML(string=html).write_pdf(stylesheets=[weasyprint.CSS(string=PAGE)]))
    assert len(ours) == len(theirs), (len(ours), len(theirs))
    for page, (mine, want) in enumerate(zip(ours, theirs)):
        assert mine.keys() == want.keys(), (page, mine, want)
        for colour in want:
            assert len(mine[colour]) == len(want[colour]), (page, colour, mine[colour], want[colour])
            for got, expected in zip(mine[colour], want[colour]):
                assert all(abs(g - e) <= 0.01 for g, e in zip(got, expected)), (page, colour, got, expected)
