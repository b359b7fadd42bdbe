"""Margins of stacked blocks across page breaks: siblings' margins collapse in
the room a page offers just as they do on the page, a last block whose bottom
margin alone overflows stays on the page (the margin is truncated at the
break), and nothing is lost or carried over, so every page holds the same
number of equal boxes starting at the same place (WeasyPrint: 21 a page)."""

import pytest

import _miraloten
from engine_support import options, word_pages

dispatch = _miraloten._dispatch
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PAGE_CSS = "@page { size: 595.28pt 841.89pt; margin: 36pt } body { margin: 0; font-family: 'DejaVu Sans' } "


def pages_of(html, css, tmp_path):
    """Per page, the (y_min, text) of every word pdftotext finds."""
    engine = dispatch(None, "PdfEngine.new", options(font_files=[DEJAVU]))
    pdf = dispatch(engine, "PdfEngine.render_pdf", [html, PAGE_CSS + css, None])
    return [[(y, t) for _, y, t in page] for page in word_pages(pdf, tmp_path)]


def boxes(n):
    return "".join(f"<div class=b>{i}</div>" for i in range(n))


@pytest.mark.parametrize("css, per_page", [
    # 32 pt boxes, 4.5 pt collapsed margins: 4.5 + 21 * 32 + 20 * 4.5 = 766.5 pt
    # of 769.89 pt; the 21st box's bottom margin is truncated at the break.
    (".b { display: block; margin: 6px; width: 90px; height: 40px; border: 1pt solid #246 }", 21),
    # Auto-height one-line blocks, 9 pt margins: 9 + 26 * 20 + 25 * 9 = 754 pt.
    (".b { margin: 12px 0; font-size: 10pt; line-height: 20pt }", 26),
])
def test_equal_boxes_fill_every_page_alike(tmp_path, css, per_page):
    pages = pages_of(boxes(3 * per_page), css, tmp_path)
    assert [[t for _, t in p] for p in pages] == [
        [str(i) for i in range(k * per_page, (k + 1) * per_page)] for k in range(3)]
    firsts = [p[0][0] for p in pages]
    assert max(firsts) - min(firsts) < 0.01, firsts
    # Page after page the same positions (to the CSS pixel the boxes snap to).
    for p in pages[1:]:
        for (y0, _), (y1, _) in zip(pages[0], p):
            assert abs(y1 - y0) < 0.01


def test_mixed_margins_collapse_to_the_larger(tmp_path):
    # Bottom 20 pt against top 8 pt collapse to 20 pt between every pair: with
    # 20 pt boxes, 8 + 36 * 20 + 35 * 20 = 1428 pt, so page 1 takes as many as
    # 8 + n * 20 + (n - 1) * 20 <= 769.89 allows (19), whatever the trailing margin.
    css = ".b { display: block; margin: 8pt 0 20pt; height: 20pt; line-height: 12pt; font-size: 10pt }"
    pages = pages_of(boxes(40), css, tmp_path)
    assert len(pages[0]) == 19
    assert pages[1][0][1] == "19"
