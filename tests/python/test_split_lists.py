"""Lists across page ends, rendered through render_pdf and read back with
qpdf --check, pdfinfo and pdftotext: every word reaches a page in order,
nothing is drawn below the bottom margin, a split item keeps its marker
on its first part only, children of a list that are not items are laid
out in it, and footnotes called in items reach the page. Page counts of
the peer documents are WeasyPrint's."""
import re
import subprocess

import pytest

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch
MARKER = re.compile(r"\d+\.|\u2022")
WORD_BOX = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)</word>')


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


@pytest.fixture(scope="module")
def engine():
    return dispatch(None, "PdfEngine.new", options())


def render(engine, tmp_path, html, name="doc"):
    path = tmp_path / f"{name}.pdf"
    path.write_bytes(dispatch(engine, "PdfEngine.render_pdf", [html, "", None]))
    check = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    return path


def page_count(path):
    return int(re.search(r"Pages:\s+(\d+)", run("pdfinfo", str(path))).group(1))


def words(path):
    return [w for w in run("pdftotext", "-raw", str(path), "-").split() if not MARKER.fullmatch(w)]


def pages_of_boxes(path):
    """Per page: (x, top, bottom, word) of every word, in drawing order."""
    text = run("pdftotext", "-bbox", str(path), "-")
    return [[(float(x), float(top), float(bottom), w) for x, top, bottom, w in WORD_BOX.findall(page)]
            for page in text.split("<page ")[1:]]


def html_words(html):
    body = re.sub(r"<style.*?</style>", " ", html, flags=re.S)
    return re.sub(r"<[^>]*>", " ", body).split()


def nested_items(n):
    return "".join(f"<li>item {i}</li>" for i in range(1, n + 1))


A4 = "@page { size: A4; margin: %s }"
# (html, WeasyPrint's page count, bottom of the page area in points)
CASES = {
    # An outer item holding a nested list longer than a page.
    "item taller than a page": (f"<ol><li><ol>{nested_items(120)}</ol></li></ol><p>END marker</p>", 3, None),
    # The first part of this top-level list is as tall as the page area, which
    # is not a whole number of CSS pixels (769.89 pt).
    "pixel-rounded list on A4": (
        f"<style>{A4 % '36pt'} li {{ list-style: none; line-height: 1.1rem }} li li {{ margin: 0.3rem 0 }}</style>"
        f"<ol><li>Top<ol>{''.join(f'<li>entry {i}</li>' for i in range(100))}</ol></li><li>ENDMARK</li></ol>",
        3, 841.89 - 36),
    # A list whose first item ends 0.1 pt above the page area's bottom.
    "list starting on the last line": (
        f"<style>{A4 % '2cm'} body {{ margin: 0; font-size: 11pt; line-height: 1.4 }}"
        " ol { margin: 0 0 0.6em; padding-left: 1.6em }</style>"
        '<div style="height:713pt"></div><ol><li>item0</li><li>item1</li><li>item2</li><li>item3</li></ol>'
        "<p>THE END MARK</p>", 2, 841.89 - 56.693),
    "paragraph among the items": ("<ul><li>a</li><p>X</p></ul>", 1, None),
    "forced break inside an item": ('<ol><li>a<div style="break-before: page">b</div></li><li>c</li></ol>', 2, None),
}


@pytest.mark.parametrize("name", list(CASES))
def test_every_word_reaches_a_page_in_order(engine, tmp_path, name):
    html, peer_pages, bottom = CASES[name]
    path = render(engine, tmp_path, html)
    assert words(path) == html_words(html)
    assert abs(page_count(path) - peer_pages) <= 1
    if bottom is not None:
        pages = pages_of_boxes(path)
        # Glyph boxes reach a little below their line; nothing is drawn through the margin.
        assert max(b for page in pages for _, _, b, _ in page) <= bottom + 1


@pytest.mark.parametrize("style", ["width: 48px", "width: 52px; font-size: 20px"])
def test_a_marker_wider_than_its_item_keeps_its_width(engine, tmp_path, style):
    # The item's content box is narrower than "10." here: the marker keeps
    # its own width, and the item's first word starts past its right edge.
    items = "".join(f"<li>w{i}a w{i}b</li>" for i in range(1, 12))
    path = render(engine, tmp_path, f'<div style="{style}"><ol>{items}</ol></div>')
    boxes = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>',
                       run("pdftotext", "-bbox", str(path), "-"))
    assert [w for *_, w in boxes if not MARKER.fullmatch(w)] == html_words(items)
    for i, (x0, y0, x1, w) in enumerate(boxes):
        if MARKER.fullmatch(w):
            first = boxes[i + 1]
            assert first[3] == f"w{w[:-1]}a" and float(first[1]) == pytest.approx(float(y0), abs=1)
            assert float(x1) <= float(first[0]) + 0.01


def test_items_taller_than_a_page_split_with_one_marker_first(engine, tmp_path):
    paras = "".join(f"<div>para {i}</div>" for i in range(150))
    cases = {
        # marker hanging left of the body / inside, taking room on the first line
        "outside": f"<ol><li><div>head</div>{paras}</li><li>next</li></ol><p>END</p>",
        "inside": f"<ol style='list-style-position: inside'><li><div>head</div>{paras}</li><li>next</li></ol><p>END</p>",
        # a nested list in an item taller than a page: the inner item splits too
        "nested": f"<ul><li>outer<ol><li><div>head</div>{paras}</li><li>inner next</li></ol></li></ul><p>END</p>",
    }
    for name, html in cases.items():
        path = render(engine, tmp_path, html, name)
        assert words(path) == html_words(html), name
        pages = pages_of_boxes(path)
        assert len(pages) >= 3, name
        if name == "nested":
            continue
        # One marker "1." on the line of "head", none on the following pages.
        ones = [(n, top) for n, page in enumerate(pages) for _, top, _, w in page if w == "1."]
        head_top = next(top for _, top, _, w in pages[0] if w == "head")
        assert ones == [(0, head_top)], name
        # The continued body keeps the body's left edge (an inside marker keeps its room).
        head_x = next(x for x, _, _, w in pages[0] if w == "head")
        assert {x for x, _, _, w in pages[1] if w == "para"} == {head_x}, name


def test_other_children_of_a_list_take_no_marker_or_number(engine, tmp_path):
    html = "<ol><li>a</li><p>X</p><li>b</li>loose <b>text</b><li>c</li></ol><p>END</p>"
    path = render(engine, tmp_path, html)
    assert run("pdftotext", "-raw", str(path), "-").split() == ["1.", "a", "X", "2.", "b", "loose", "text", "3.", "c", "END"]
    x_of = {w: x for x, _, _, w in pages_of_boxes(path)[0]}
    assert x_of["X"] == x_of["loose"] == x_of["a"]


def test_footnotes_called_in_list_items_reach_the_page(engine, tmp_path):
    css = "<style>.fn { float: footnote }</style>"
    cases = {
        "item with a marker": '<ul><li>alpha<span class="fn">NOTEONE</span> beta</li></ul>',
        "item without a marker": '<ul style="list-style: none"><li>alpha<span class="fn">NOTEONE</span> beta</li></ul>',
        "nested item": '<ol><li>outer<ul><li>alpha<span class="fn">NOTEONE</span> beta</li></ul></li></ol>',
    }
    for name, html in cases.items():
        path = render(engine, tmp_path, css + html + '<p>after<span class="fn">NOTETWO</span></p>', "notes")
        text = run("pdftotext", "-raw", str(path), "-").split()
        assert text.index("NOTEONE") < text.index("NOTETWO"), name


@pytest.mark.parametrize("items", [
    "".join(f"<li>item{i}</li>" for i in range(5)),
    "<li>head<ol>" + "".join(f"<li><div>n{i}</div><div>m{i}</div></li>" for i in range(4)) + "</ol></li>",
], ids=["flat", "nested"])
def test_lists_starting_anywhere_near_the_page_end(engine, tmp_path, items):
    # A4's page area is not a whole number of CSS pixels: every offset
    # across two lines must split or move the list, never overflow or drop.
    style = (f"<style>{A4 % '2cm'} body {{ margin: 0; font-size: 11pt; line-height: 1.4 }}"
             " ol { margin: 0 0 0.6em; padding-left: 1.6em }</style>")
    for step in range(24):
        html = f'{style}<div style="height:{700 + step * 1.3:.1f}pt"></div><ol>{items}</ol><p>THE END MARK</p>'
        path = render(engine, tmp_path, html, "near-end")
        assert words(path) == html_words(html), step
        assert max(b for page in pages_of_boxes(path) for _, _, b, _ in page) <= 841.89 - 56.693 + 1, step
