"""Multi-column boxes whose content is taller than their columns, through
render_pdf: every word reaches a page in column order (pdftotext word boxes),
the columns fill page after page and the last page is balanced, the page
count stays within one of WeasyPrint's for the same document, and qpdf
--check accepts the file."""
import re
import subprocess

import pytest

import _miraloten
from engine_support import options
from word_documents import check_words

dispatch = _miraloten._dispatch
MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

# A5 with 20 mm margins: a 306.14 pt wide content box; a monospaced font so
# that the lines break where WeasyPrint breaks them.
PAGE = ('<style>@page { size: A5; margin: 20mm } body { margin: 0; font: 10pt/12pt "DejaVu Sans Mono" }'
        " p { margin: 0 0 6pt } %s</style>")
LEFT, WIDTH, LINE = 56.69, 306.14, 12.0


def words(tag, n):
    return " ".join(f"{tag}w{k}" for k in range(1, n + 1))


def article(css, body):
    return PAGE % css + f"<article>{body}</article>"


def paragraphs(sizes):
    return "".join(f"<p>{words(f'p{i}', n)}</p>" for i, n in enumerate(sizes))


# name: (document, column count, WeasyPrint's page count for it)
DOCUMENTS = {
    "one paragraph taller than a column": (article("article { columns: 2 }", paragraphs([600])), 2, 3),
    "inline text in the box": (article("article { columns: 2 }", words("t", 600)), 2, 2),
    "tall paragraph among short ones": (
        article("article { columns: 2 }", paragraphs([40] * 10 + [600] + [40] * 9)), 2, 6),
    "twenty tall paragraphs": (article("article { columns: 2 }", paragraphs([600] * 20)), 2, 50),
    "three columns": (article("article { columns: 3 }", paragraphs([300, 900, 50])), 3, 6),
    "column-fill auto": (article("article { columns: 2; column-fill: auto }", paragraphs([600])), 2, 3),
}


@pytest.fixture(scope="module")
def engine():
    return dispatch(None, "PdfEngine.new", options(font_files=[MONO]))


@pytest.fixture(scope="module")
def rendered(engine, tmp_path_factory):
    out = tmp_path_factory.mktemp("multicol")
    result = {}
    for i, (name, (html, _, _)) in enumerate(DOCUMENTS.items()):
        result[name] = render(engine, html, out / f"doc{i}.pdf")
    return result


def render(engine, html, path):
    path.write_bytes(dispatch(engine, "PdfEngine.render_pdf", [html, "", None]))
    check = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    return path


def page_count(path):
    info = subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"Pages:\s+(\d+)", info).group(1))


def placed_words(path):
    """(page, x, y, word) of every word pdftotext finds on the pages."""
    html = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, text=True,
                          check=True).stdout
    out = []
    for number, page in enumerate(html.split("<page ")[1:]):
        for x, y, word in re.findall(r'<word xMin="(-?[\d.]+)" yMin="(-?[\d.]+)"[^>]*>([^<]*)</word>', page):
            out.append((number, float(x), float(y), word))
    return out


def columns_of(path, count):
    """Per page, the words of each column top to bottom."""
    gap = 10  # 1em
    pitch = (WIDTH + gap) / count
    pages = {}
    for page, x, y, word in placed_words(path):
        column = min(int((x - LEFT + gap / 2) // pitch), count - 1)
        pages.setdefault(page, [[] for _ in range(count)])[column].append((round(y, 1), x, word))
    return [[sorted(c) for c in pages[p]] for p in sorted(pages)]


def source_words(html):
    return re.sub(r"<style>.*?</style>|<[^>]+>", " ", html, flags=re.S).split()


@pytest.mark.parametrize("name", list(DOCUMENTS))
def test_every_word_in_column_order(rendered, name):
    html, count, weasyprint_pages = DOCUMENTS[name]
    pages = columns_of(rendered[name], count)
    flowed = [word for page in pages for column in page for _, _, word in column]
    assert flowed == source_words(html)
    assert abs(len(pages) - weasyprint_pages) <= 1
    assert page_count(rendered[name]) == len(pages)


@pytest.mark.parametrize("name", ["one paragraph taller than a column", "inline text in the box"])
def test_columns_fill_each_page_and_balance_on_the_last(rendered, name):
    pages = columns_of(rendered[name], 2)
    lines = [[len({y for y, _, _ in column}) for column in page] for page in pages]
    full = int(481.89 // LINE)
    for left, right in lines[:-1]:
        assert left == right == full
    left, right = lines[-1]
    assert 0 <= left - right <= 1 and left < full


def test_column_fill_auto_fills_the_last_page_in_turn(rendered):
    pages = columns_of(rendered["column-fill auto"], 2)
    lines = [[len({y for y, _, _ in column}) for column in page] for page in pages]
    left, right = lines[-1]
    assert left == 40 and 0 < right < left or right == 0 and 0 < left <= 40


def test_text_before_and_after_the_box_keeps_its_place(engine, tmp_path):
    html = (PAGE % "article { columns: 2 }" + "<h1>Title</h1><article>" + paragraphs([40] * 3 + [600] + [40] * 3)
            + "</article><p>after the article</p>")
    path = render(engine, html, tmp_path / "around.pdf")
    placed = placed_words(path)
    assert sorted(w for *_, w in placed) == sorted(source_words(html))
    assert placed[0][3] == "Title"
    last_page = max(p for p, *_ in placed)
    tail = [(y, w) for p, _, y, w in placed if p == last_page]
    after = [y for y, w in tail if w in ("after", "the", "article")]
    assert len(after) == 3 and min(after) > max(y for y, w in tail if w not in ("after", "the", "article"))


def test_inline_content_goes_down_two_columns(engine, tmp_path):
    # Two 10px columns with a 4px gap in a 20px high box: "a b" down the
    # first column, "c d" down the second.
    html = ("<style>@page { size: 24px 40px; margin: 0 } body { margin: 0; font: 10px/10px 'DejaVu Sans Mono' }"
            " div { columns: 2; column-gap: 4px; height: 20px }</style><div>a b c d</div>")
    placed = {w: (x, y) for _, x, y, w in placed_words(render(engine, html, tmp_path / "inline.pdf"))}
    assert sorted(placed) == ["a", "b", "c", "d"]
    assert placed["a"][0] == placed["b"][0] < 1 and placed["c"][0] == placed["d"][0] == pytest.approx(10.5, abs=0.5)
    assert placed["a"][1] == placed["c"][1] < placed["b"][1] == placed["d"][1] < 15


def numbered(body):
    """The body with every "@n" replaced by n words "wd<k>" numbered on from
    1000 (words of one width)."""
    counter = iter(range(1000, 10**6))
    return re.sub(r"@(\d+)", lambda m: " ".join(f"wd{next(counter)}" for _ in range(int(m.group(1)))), body)


SMALL_PAGE = '@page { size: 300pt 200pt; margin: 20pt } body { font: 10pt/12pt "DejaVu Sans" }'
BOXED = "margin: 4px 0; padding: 3px; border: 1px solid #999"

# name: (page and body style, bottom margin in pt, body with "@n" for n
# numbered words); every word must reach a page once, in order, above the
# bottom margin.
FAULTY_SHAPES = {
    "list taller than the page before a forced page break": (
        SMALL_PAGE, 20.0, '<div style="columns: 2"><ul style="break-after: page"><li>@300</li></ul><p>@5</p></div>'),
    "content after a forced page break kept in the last column": (
        '@page { size: A5 landscape; margin: 0 } body { font-family: "DejaVu Sans"; font-size: 14px }', 0.0,
        f'<div style="{BOXED}"></div><p>@1</p><div>@2</div><div style="{BOXED}"></div><div style="{BOXED}"><ol><li>'
        '<div style="columns: 2; column-gap: 12px">@37<h3 style="break-before: page">@2</h3>@195</div>'
        f'<div style="{BOXED}"></div><p>@2</p><div>@1</div></li></ol></div><div>@53</div>'),
    "columns drawn at the height they measured unbounded": (
        '@page { size: 500pt 361.1pt; margin: 0 } body { font-family: "DejaVu Sans"; font-size: 12.5px }', 0.0,
        '<p>@1</p><div style="columns: 2; column-gap: 12px">@103<p>@11</p>@13<h3>@11</h3>'
        '<h3 style="break-before: page">@7</h3><p>@16</p>@50<h3>@12</h3><div>@38</div>'
        "<li>@6</li><li>@1</li><li>@1</li><li>@1</li><li>@1</li><li><p>@14</p></li></div>"),
    "a forced page break inside a list item in columns": (
        '@page { size: A4; margin: 2cm } body { font-family: "DejaVu Sans"; font-size: 14px; line-height: 1.3 }',
        56.693, '<div style="columns: 3; column-gap: 12px"><ul><li>@2<li><div style="break-after: page">@2</div>'
        "<div>@1</div></li><li>@3</li></li></ul></div>"),
    # After the break the rest would balance into one page of columns: the
    # break still ends the page.
    "a forced page break in a child, the content after it balancing on one page": (
        '@page { size: A5 landscape; margin: 2cm } body { font-family: "DejaVu Sans"; font-size: 10px;'
        " line-height: 1.3 }", 56.693, '<div style="columns: 3"><p>@40</p><div><div style="break-after: page">@350'
        "</div><ul><li>@150</li></ul></div></div>"),
    "whole children assigned to one column of two": (
        SMALL_PAGE, 20.0, '<p>@3</p><ol><li><div style="columns: 2"><p>@24</p><p>@24</p><h3>@3</h3><p>@12</p>'
        "<p>@15</p></div></li></ol>"),
    # Split at the page's room the columns balance and fit; drawn at the
    # height they measured unbounded, no balanced layout is found there and
    # the unbalanced one ran the last line of a heading below the page.
    "columns drawn taller than the room their split found them to fit": (
        '@page { size: 500pt 361.1pt; margin: 10pt } body { font-family: "DejaVu Sans"; font-size: 12.5px }', 10.0,
        '<div style="height: 122pt"></div><div style="columns: 2; column-gap: 12px"><ol><li>@14</li><li>@24</'
        'li><li>@18</li><li>@8</li><li>@6</li><li>@19</li></ol><ol><li><p>@49</p></li><li>@28</li><li>@4</li>'
        f'<li>@17</li><li><p>@17</p></li><li>@8</li><li>@10</li><li>@11</li><li>@6</li><li><div style="{BOXED}'
        '"><p>@10</p><p>@19</p><h3>@4</h3><h3>@6</h3><p>@5</p><h3>@10</h3></div></li><li>@6</li></ol><div>@18'
        '</div><p>@5</p><p>@16</p><div>@40</div></div>'),
}


@pytest.fixture(scope="module")
def sans_engine():
    return dispatch(None, "PdfEngine.new", options(font_files=[SANS]))


@pytest.mark.parametrize("name", list(FAULTY_SHAPES))
def test_every_word_of_the_shape_reaches_a_page(sans_engine, name, tmp_path):
    css, bottom_margin, body = FAULTY_SHAPES[name]
    html = numbered(f"<html><body>{body}</body></html>")
    pdf = dispatch(sans_engine, "PdfEngine.render_pdf", [html, css, None])
    assert check_words(pdf, re.findall(r"wd\d+", html), tmp_path / "out.pdf", bottom_margin) == []


# A piece in a column that is taller than the page and cannot be cut (a box
# of fixed height): drawn clipped in its column, with a warning, while what
# follows goes on in the next column and on the next pages.
TALL_PIECES = {
    "inline block after text": '<div style="columns: 2"><p>@20</p><div style="display: inline-block; width: 50px;'
                               ' height: 3000px">@1</div><p>@200</p></div><p>@5</p>',
    "flex box first": '<div style="columns: 2"><div style="display: flex; height: 3000px">@1</div><p>@200</p></div>'
                      "<p>@5</p>",
    "flex box between paragraphs": '<div style="columns: 2"><p>@30</p><div style="display: flex; height: 1000px">@1'
                                   "</div><p>@300</p></div><p>@5</p>",
}


@pytest.mark.parametrize("name", list(TALL_PIECES))
def test_a_piece_taller_than_the_page_in_a_column_lets_the_rest_go_on(sans_engine, name, tmp_path, capfd):
    html = numbered(f"<html><body>{TALL_PIECES[name]}</body></html>")
    pdf = dispatch(sans_engine, "PdfEngine.render_pdf", [html, SMALL_PAGE, None])
    assert check_words(pdf, re.findall(r"wd\d+", html), tmp_path / "out.pdf", 20.0) == []
    assert "[miraloten][layout]" in capfd.readouterr().err
