"""A long body cut page after page: the rest of each split stacks its
children from memoised sums, so it must land every word where stacking the
children one by one does. A trailing empty block with `clear` makes the
engine stack box by box (it neither moves nor adds anything), and serves as
the reference: same pages, same words, same positions."""

import pytest

import _miraloten
from engine_support import options, word_pages

dispatch = _miraloten._dispatch
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PAGE_CSS = ("@page { size: 400pt 300pt; margin: 20pt } @page wide { size: 500pt 300pt }"
            " body { margin: 0; font-family: 'DejaVu Sans'; font-size: 9pt; line-height: 11pt } ")
CLEAR_TAIL = '<div style="clear: both"></div>'


def pages_of(html, css, tmp_path):
    """Per page, the (x_min, y_min, text) of every word pdftotext finds."""
    engine = dispatch(None, "PdfEngine.new", options(font_files=[DEJAVU]))
    pdf = dispatch(engine, "PdfEngine.render_pdf", [html, PAGE_CSS + css, None])
    return word_pages(pdf, tmp_path)


def mixed_blocks(n):
    """Paragraphs with positive, negative and missing margins, bordered
    boxes, nested blocks whose margins collapse through their edges, forced
    breaks before and after, and a run on a named page."""
    out = []
    for i in range(n):
        words = " ".join(f"w{i}x{j}" for j in range(5 + (i * 7) % 23))
        kind = i % 9
        if kind == 0:
            out.append(f'<p style="margin: {4 + i % 5}pt 0 {9 - i % 4}pt">{words}</p>')
        elif kind == 1:
            out.append(f'<p style="margin: -3pt 0 6pt">{words}</p>')
        elif kind == 2:
            out.append(f'<div style="border: 1pt solid #345; padding: 2pt; margin: 5pt 0">{words}</div>')
        elif kind == 3:
            out.append(f'<div style="margin: 7pt 0"><p style="margin: 10pt 0 2pt">{words}</p></div>')
        elif kind == 4 and i % 4 == 0:
            out.append(f'<p style="break-before: page; margin: 6pt 0">{words}</p>')
        elif kind == 5 and i % 2 == 1:
            out.append(f'<p style="break-after: page">{words}</p>')
        elif kind == 6 and 20 <= i < 40:
            out.append(f'<p style="page: wide; margin: 3pt 0">{words}</p>')
        else:
            out.append(f'<p style="margin: 0">{words}</p>')
    return "".join(out)


@pytest.mark.parametrize("blocks", [40, 120])
def test_long_body_lands_as_stacked_box_by_box(blocks, tmp_path):
    body = mixed_blocks(blocks)
    summed = pages_of(f"<body>{body}</body>", "", tmp_path)
    one_by_one = pages_of(f"<body>{body}{CLEAR_TAIL}</body>", "", tmp_path)
    assert len(summed) > 5
    assert summed == one_by_one
    words = [t for page in summed for _, _, t in page]
    assert words == [f"w{i}x{j}" for i in range(blocks) for j in range(5 + (i * 7) % 23)]
