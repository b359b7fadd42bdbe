"""Rows taller than a page and boxes after a page break lose nothing: a flex
row of several items or a grid row that does not fit goes on on the next
pages, every item from where its own split left it (an item that cannot split
placed whole where it fits, moved whole where it does not), the items keeping
their widths; an absolutely positioned box at its static position is drawn in
the fragment that holds that position. Checked with pdftotext (every word
once, each column in order), pdftoppm (no ink outside the page's frame) and
WeasyPrint as a peer for page counts and positions."""
import re
import subprocess
from pathlib import Path

import pytest
from PIL import Image, ImageChops

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch
DATA = Path(__file__).resolve().parents[1] / "data" / "split-rows"
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
DEJAVU_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
MARGIN = 20
PAGE_CSS = (f"@page {{ size: 300pt 300pt; margin: {MARGIN}pt }} body {{ margin: 0; font: 10pt/12pt 'DejaVu Sans' }}"
            " p { margin: 0 }")
_WORD = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)"[^>]*>([^<]*)</word>')


@pytest.fixture(scope="module")
def engine():
    return dispatch(None, "PdfEngine.new", options(font_files=[DEJAVU, DEJAVU_MONO]))


def render(engine, html, css, tmp_path):
    path = tmp_path / "doc.pdf"
    path.write_bytes(dispatch(engine, "PdfEngine.render_pdf", [html, css, None]))
    return path


def pages_of(path):
    """Per page, the (word, x, y) of every word, rounded to whole points."""
    out = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return [[(t, round(float(x)), round(float(y))) for x, y, t in _WORD.findall(page)]
            for page in out.split("<page ")[1:]]


def ink_boxes(path, tmp_path):
    """The bounding box of the ink of every page at 72 dpi (None for a blank page)."""
    subprocess.run(["pdftoppm", "-r", "72", "-png", str(path), str(tmp_path / "pg")], check=True)
    boxes = []
    for png in sorted(tmp_path.glob("pg-*.png")):
        img = Image.open(png).convert("L")
        boxes.append((img.size, ImageChops.invert(img).point(lambda v: 255 if v > 40 else 0).getbbox()))
    return boxes


def assert_ink_inside_frame(path, tmp_path, margin):
    for n, (size, box) in enumerate(ink_boxes(path, tmp_path), 1):
        if box is None:
            continue
        left, top, right, bottom = box
        assert left >= margin - 1 and top >= margin - 1, (n, box)
        assert right <= size[0] - margin + 1 and bottom <= size[1] - margin + 1, (n, box)


def column(prefix, n):
    return " ".join(f"{prefix}{i}" for i in range(n))


def weasyprint_pages(html, css):
    weasyprint = pytest.importorskip("weasyprint")
    return len(weasyprint.HTML(string=html).render(stylesheets=[weasyprint.CSS(string=css)]).pages)


# ------------------------------------------------------------------ rows taller than a page

LONG_A = column("a", 300)
ROWS = {
    # (html, the word count of each column, pages against WeasyPrint: "same",
    # "near" or "none")
    "flex main and short sidebar": (
        f"<p>before</p><div style='display: flex'><div style='flex: 1'>{LONG_A}</div>"
        f"<div style='flex: 1'>{column('b', 20)}</div></div><p>after</p>", {"a": 300, "b": 20}, "near"),
    "flex fixed sidebar first": (
        f"<div style='display: flex'><div style='width: 80pt'>{column('b', 20)}</div>"
        f"<div style='flex: 1'>{LONG_A}</div></div><p>after</p>", {"a": 300, "b": 20}, "near"),
    "flex two long columns with a gap": (
        f"<div style='display: flex; gap: 10pt'><div>{column('a', 250)}</div><div>{column('b', 250)}</div></div>"
        "<p>after</p>", {"a": 250, "b": 250}, "near"),
    "flex nested blocks and a background": (
        f"<div style='display: flex'><div style='flex: 2'><p>{column('a', 150)}</p><p>{column('c', 150)}</p></div>"
        f"<div style='flex: 1; background: #eee'>{column('b', 120)}</div></div><p>after</p>",
        {"a": 150, "c": 150, "b": 120}, "near"),
    # WeasyPrint stacks the items of a cut line one under the other; they
    # stay side by side here, as in browsers.
    "wrapping flex line": (
        f"<div style='display: flex; flex-wrap: wrap'><div style='width: 45%'>{LONG_A}</div>"
        f"<div style='width: 45%'>{column('b', 200)}</div><div style='width: 100%'>{column('c', 30)}</div></div>"
        "<p>after</p>", {"a": 300, "b": 200, "c": 30}, "none"),
    "grid row": (
        f"<div style='display: grid; grid-template-columns: 1fr 1fr'><div>{LONG_A}</div><div>b0</div>"
        "<div>c0</div><div>d0</div></div><p>after</p>", {"a": 300, "b": 1, "c": 1, "d": 1}, "same"),
    "grid row with a box that cannot split": (
        f"<div style='display: grid; grid-template-columns: 1fr 1fr 1fr'><div>{column('a', 200)}</div>"
        "<div style='display: inline-block; height: 50pt; width: 30pt; background: red'></div>"
        f"<div>{column('b', 150)}</div></div><p>after</p>", {"a": 200, "b": 150}, "same"),
    # Low on the first page: the box that cannot split there moves whole to
    # the next page, the text beside it starts at once.
    "flex row with a box that moves whole": (
        "<div style='height: 200pt'></div><div style='display: flex'>"
        "<div style='width: 30pt'><span style='display: inline-block; width: 30pt; height: 90pt;"
        " background: #0000ff'></span></div>"
        f"<div style='flex: 1'>{LONG_A}</div></div><p>after</p>", {"a": 300}, "none"),
}


@pytest.mark.parametrize("name", list(ROWS))
def test_a_row_taller_than_a_page_goes_on_item_by_item(engine, tmp_path, name):
    html, counts, peer = ROWS[name]
    path = render(engine, html, PAGE_CSS, tmp_path)
    pages = pages_of(path)
    words = [w for page in pages for w, _, _ in page]
    assert words.count("after") == 1 and any(w == "after" for w, _, _ in pages[-1])
    for prefix, n in counts.items():
        # Every word of each column once, in order (columns interleave on a page).
        assert [w for w in words if re.fullmatch(prefix + r"\d+", w)] == [f"{prefix}{i}" for i in range(n)], prefix
        # A column keeps its place across pages: its items keep their widths.
        starts = {min(x for w, x, _ in page if re.fullmatch(prefix + r"\d+", w))
                  for page in pages if any(re.fullmatch(prefix + r"\d+", w) for w, _, _ in page)}
        assert len(starts) == 1, (prefix, starts)
    assert len(pages) >= 3
    assert_ink_inside_frame(path, tmp_path, MARGIN)
    if peer != "none":
        theirs = weasyprint_pages(html, PAGE_CSS)
        assert abs(len(pages) - theirs) <= (0 if peer == "same" else 1), (len(pages), theirs)


def test_a_box_that_cannot_split_moves_whole_beside_the_text(engine, tmp_path):
    html = ROWS["flex row with a box that moves whole"][0]
    path = render(engine, html, PAGE_CSS, tmp_path)
    # Page 1 holds text beside an empty slot, page 2 the blue box whole.
    blue = []
    subprocess.run(["pdftoppm", "-r", "72", "-png", str(path), str(tmp_path / "b")], check=True)
    for png in sorted(tmp_path.glob("b-*.png")):
        img = Image.open(png).convert("RGB")
        rows = [y for y in range(img.height) if img.getpixel((MARGIN + 15, y)) == (0, 0, 255)]
        blue.append((min(rows), max(rows)) if rows else None)
    assert blue[0] is None
    assert blue[1] is not None and abs(blue[1][0] - MARGIN) <= 1 and abs(blue[1][1] - (MARGIN + 89)) <= 1
    assert pages_of(path)[0][0][0] == "a0"


def test_the_reported_sidebar_and_grid_keep_every_word(engine, tmp_path):
    html = (DATA / "flex-row-taller-than-page.html").read_text()
    css = "body { font-family: 'DejaVu Sans' }"
    path = render(engine, html, css, tmp_path)
    pages = pages_of(path)
    words = [w for page in pages for w, _, _ in page]
    assert len(words) == 3102 and words[-1] == "ENDMARK"
    for prefix, n in {"f": 1500, "s": 100, "g": 1500}.items():
        assert [w for w in words if re.fullmatch(prefix + r"\d+", w)] == [f"{prefix}{i}" for i in range(n)], prefix
    assert words.count("b") == 1
    # The default page (A4, 36 pt margins): nothing past the frame.
    assert_ink_inside_frame(path, tmp_path, 36)
    assert abs(len(pages) - weasyprint_pages(html, css)) <= 2


# ------------------------------------------------------------------ boxes after a page break

ABS_CSS = ("@page { size: 60px 40px; margin: 0 } body { margin: 0; font: 10px/10px 'DejaVu Sans Mono' }"
           " p { margin: 0 } .a { position: absolute; color: blue }")
LINES = "<p>aa</p><p>bb</p><p>cc</p><p>dd</p>"
ABSOLUTE = {
    "after the break": LINES + "<p>ee</p><div class=a>X</div><p>ff</p>",
    "before the break": "<p>aa</p><div class=a>X</div><p>bb</p><p>cc</p><p>dd</p><p>ee</p><p>ff</p>",
    "nested in split boxes": "<div><p>aa</p><p>bb</p><p>cc</p><div><p>dd</p><p>ee</p><div class=a>X</div>"
                             "<p>ff</p></div></div>",
    "in a relative box": "<div style='position: relative'>" + LINES + "<p>ee</p><div class=a>X</div><p>ff</p></div>",
    "with a left inset": LINES + "<p>ee</p><div class=a style='left: 30px'>X</div><p>ff</p>",
    "before a forced break": "<p>aa</p><p>bb</p><div class=a>X</div><p style='break-before: page'>ee</p><p>ff</p>",
}


@pytest.mark.parametrize("name", list(ABSOLUTE))
def test_a_box_at_its_static_place_is_drawn_where_the_flow_puts_it(engine, tmp_path, name):
    weasyprint = pytest.importorskip("weasyprint")
    html = ABSOLUTE[name]
    ours = pages_of(render(engine, html, ABS_CSS, tmp_path))
    theirs_path = tmp_path / "theirs.pdf"
    weasyprint.HTML(string=html).write_pdf(theirs_path, stylesheets=[weasyprint.CSS(string=ABS_CSS)])
    theirs = pages_of(theirs_path)
    assert [sorted(p) for p in ours] == [sorted(p) for p in theirs]


def test_the_reported_box_after_a_page_break(engine, tmp_path):
    html = (DATA / "abspos-after-page-break.html").read_text()
    pages = pages_of(render(engine, html, "", tmp_path))
    assert [[w for w, _, _ in p] for p in pages] == [["aa", "bb", "cc", "dd"], ["ee", "X", "ff"]]
    (x, xx, xy), (f, fx, fy) = pages[1][1], pages[1][2]
    assert (xx, xy) == (fx, fy) == (0, 7)


def test_a_box_whose_static_place_is_the_break_starts_the_next_page(engine, tmp_path):
    # The page is full when the box comes: its static place is where the
    # next page begins (drawn there once, not below the first page's edge).
    html = LINES + "<div class=a>X</div><p>ee</p><p>ff</p>"
    pages = pages_of(render(engine, html, ABS_CSS, tmp_path))
    assert [sorted(w for w, _, _ in p) for p in pages] == [["aa", "bb", "cc", "dd"], ["X", "ee", "ff"]]
    assert [(x, y) for w, x, y in pages[1] if w == "X"] == [(0, -1)]
