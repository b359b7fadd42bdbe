"""Conservation of words: every visible word of a generated document reaches
a page of its PDF, once, in order, and inside the page's content area
(pdftotext as the oracle). The documents mix nested boxes, paragraphs with
inline markup, lists with markers, tables, boxes with overflow and forced
breaks on page sizes that are not whole CSS pixels (word_documents.py),
with and without multi-column boxes, and with rows taller than a page (flex
and grid rows, table rows), cells with line breaks and absolutely positioned
boxes; bench/conserve_words.py runs thousands of seeds and lists the
failures."""
import pytest

import _miraloten
from engine_support import options
from word_documents import ROW_KINDS, TABLE_ROW_KINDS, check_words, generate, generate_rows

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


@pytest.fixture(scope="module")
def engine():
    return _miraloten._dispatch(None, "PdfEngine.new", options(font_files=[DEJAVU]))


@pytest.mark.parametrize("columns", [False, True], ids=["boxes", "columns"])
@pytest.mark.parametrize("seed", range(40))
def test_every_word_reaches_a_page(engine, seed, columns, tmp_path):
    html, css, expected, margin = generate(seed, columns=columns)
    pdf = _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, css, None])
    assert check_words(pdf, expected, tmp_path / "out.pdf", margin) == []


@pytest.mark.parametrize("kinds", [ROW_KINDS, TABLE_ROW_KINDS], ids=["flex-grid-absolute", "table-rows-br"])
@pytest.mark.parametrize("seed", range(40))
def test_every_word_of_tall_rows_reaches_a_page(engine, seed, kinds, tmp_path):
    html, css, expected, margin, streams = generate_rows(seed, kinds)
    pdf = _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, css, None])
    assert check_words(pdf, expected, tmp_path / "out.pdf", margin, streams) == []
