"""Tables where they meet the end of a page or a narrow column, through
render_pdf: a row taller than a page cut in bands between lines of text, a
<br> directly in a cell, a table that asks not to be cut, a captioned table
taller than a page and a list in a table cell. Every visible word reaches the
PDF once and in order (pdftotext), nothing is drawn in the page margins
(pdftoppm), and page counts and word positions are held against WeasyPrint
where the layout follows CSS. The documents are in tests/data/table-fragmentation
(each file's opening comment says what it shows)."""
import pathlib
import random
import re
import subprocess

import pytest
from PIL import Image

import _miraloten
from engine_support import options, word_pages
from word_documents import check_words

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "table-fragmentation"
FONTS = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"]
A4_FRAME = (36.0, 805.89)  # the default page's content area, top and bottom (pt)


@pytest.fixture(scope="module")
def engine():
    return _miraloten._dispatch(None, "PdfEngine.new", options(font_files=FONTS))


def render(engine, name, tmp_path):
    html = (DATA / name).read_text()
    pdf = _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, "", None])
    path = tmp_path / (name + ".pdf")
    path.write_bytes(pdf)
    check = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    return html, pdf, path


def html_words(html):
    html = re.sub(r"<!--.*?-->|<style.*?</style>", " ", html, flags=re.S)
    return re.sub(r"<[^>]+>", " ", html).split()


def weasyprint_pages(html, tmp_path):
    weasyprint = pytest.importorskip("weasyprint")
    return word_pages(weasyprint.HTML(string=html).write_pdf(), tmp_path)


def ink_rows(path, tmp_path, page, dpi=72):
    """The pixel rows (1 px = 1 pt at 72 dpi) of a page that hold ink."""
    prefix = tmp_path / f"ink{page}"
    subprocess.run(["pdftoppm", "-r", str(dpi), "-f", str(page), "-l", str(page), "-gray", "-png", str(path),
                    str(prefix)], check=True)
    image = Image.open(next(tmp_path.glob(f"ink{page}*.png"))).convert("L")
    width, height = image.size
    data = image.load()
    return [y for y in range(height) if any(data[x, y] < 200 for x in range(width))]


def overlapping_words(page):
    """Pairs of words of one page whose boxes start at the same point."""
    seen = {}
    out = []
    for x, y, text in page:
        key = (round(x, 1), round(y, 1))
        if key in seen:
            out.append((seen[key], text))
        seen[key] = text
    return out


def test_tall_row_is_cut_between_lines_inside_the_frame(engine, tmp_path):
    # A row of 900 words cut over two pages: each word once, in order; every
    # line inside the frame and none cut through (no ink in the margins).
    html, pdf, path = render(engine, "tall-table-row-sliced.html", tmp_path)
    pages = word_pages(pdf, tmp_path)
    assert [t for p in pages for _, _, t in p] == html_words(html)
    top, bottom = A4_FRAME
    for page in pages:
        assert all(top - 1 <= y <= bottom - 8 for _, y, _ in page)
    for number in range(1, len(pages) + 1):
        rows = ink_rows(path, tmp_path, number)
        assert rows and rows[0] >= top - 1 and rows[-1] <= bottom + 1, (number, rows[0], rows[-1])
    # The row continues at the top of page 2, as in WeasyPrint.
    assert len(pages) == len(weasyprint_pages(html, tmp_path)) == 2
    assert min(y for _, y, _ in pages[1]) < top + 8


@pytest.mark.parametrize("name,pages", [("table-cell-br.html", 1), ("table-cell-br-split.html", 1)])
def test_br_in_a_cell_ends_a_line(engine, tmp_path, name, pages):
    # The cells are as wide as their lines between the breaks, side by side,
    # the lines one line height apart: the positions of WeasyPrint's words.
    html, pdf, _ = render(engine, name, tmp_path)
    ours = word_pages(pdf, tmp_path)
    theirs = weasyprint_pages(html, tmp_path)
    assert len(ours) == len(theirs) == pages
    assert [t for _, _, t in ours[0]] == [t for _, _, t in theirs[0]]
    for (x, y, t), (tx, ty, _) in zip(ours[0], theirs[0]):
        assert abs(x - tx) <= 1.0 and abs(y - ty) <= 1.0, (t, (x, y), (tx, ty))


def test_table_that_avoids_breaks_moves_whole(engine, tmp_path):
    # A short table that does not fit below the 600 pt block goes whole to
    # the next page, as the block of paragraphs with the same rule does.
    html, pdf, _ = render(engine, "table-break-inside-avoid.html", tmp_path)
    pages = [[t for _, _, t in p] for p in word_pages(pdf, tmp_path)]
    assert [t for p in pages for t in p] == html_words(html)
    # The table starts on the page WeasyPrint starts it on and is whole there
    # (what follows it is split by other rules: WeasyPrint moves the second
    # fixed-height block whole).
    theirs = [[t for _, _, t in p] for p in weasyprint_pages(html, tmp_path)]
    table_page = next(i for i, p in enumerate(pages) if "row" in p)
    assert table_page == next(i for i, p in enumerate(theirs) if "row" in p) == 1
    assert pages[table_page].count("row") == theirs[table_page].count("row") == 15
    assert pages[0] == ["spacer"]


def test_captioned_table_taller_than_a_page_starts_below_its_caption(engine, tmp_path):
    html, pdf, _ = render(engine, "captioned-long-table.html", tmp_path)
    pages = [[t for _, _, t in p] for p in word_pages(pdf, tmp_path)]
    assert [t for p in pages for t in p] == html_words(html)
    assert pages[0][:2] == ["CAPTION", "r0"]
    theirs = [[t for _, _, t in p] for p in weasyprint_pages(html, tmp_path)]
    assert abs(len(pages) - len(theirs)) <= 1
    assert abs(len(pages[0]) - len(theirs[0])) <= 4, (len(pages[0]), len(theirs[0]))


def test_a_list_in_a_table_cell_takes_the_width_of_its_lines(engine, tmp_path):
    # The cell's column is as wide as its items' lines, as WeasyPrint lays
    # it out: each item on one line, the second cell of a row beside the
    # first, not drawn over it.
    html, pdf, _ = render(engine, "list-in-table-cell.html", tmp_path)
    pages = word_pages(pdf, tmp_path)
    assert sorted(t for p in pages for _, _, t in p) == sorted(html_words(html))

    def lines(pages):
        by_line = {}
        for p, page in enumerate(pages):
            for x, y, t in page:
                # WeasyPrint writes the bullets as text (ours draws them) and
                # sets the header cell's text lower, in the middle of the row.
                if t not in ("\u2022", "Settings:"):
                    by_line.setdefault((p, round(y)), []).append((x, t))
        return [" ".join(t for _, t in sorted(by_line[k])) for k in sorted(by_line)]

    assert lines(pages) == lines(weasyprint_pages(html, tmp_path)) == [
        "alpha \u2013 the first setting, a number or a text.",
        "beta (number) \u2013 the second setting, used when alpha is not given.",
        "A short item with a few words in it. second cell", "A short item with a few words in it.", "after"]


def test_inline_content_with_no_room_takes_a_line_a_word(engine, tmp_path):
    # A box narrower than its padding: the words stand one below the other,
    # as they do in a box of no width.
    body = "alpha beta gamma delta"
    html = ("<div style='width: 3pt'><div style='display: list-item; list-style: none; padding-left: 30pt'>"
            f"{body}</div></div><div style='width: 0'><p>{body}</p></div>")
    pdf = _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, "", None])
    page = word_pages(pdf, tmp_path)[0]
    assert [t for _, _, t in page] == body.split() * 2
    ys = [y for _, y, _ in page]
    assert all(a < b for a, b in zip(ys, ys[1:]))


# ------------------------------------------------------------------ generated tables

def generated_tables(seed):
    """(html, css, expected words, bottom margin) of a document of tables that
    meet the end of the page: rows whose last cell is taller than a page, <br>
    directly in cells, captions, tables that avoid breaks, lists in cells,
    between paragraphs; every word a unique token in document order."""
    rng = random.Random(seed)
    count = 0

    def words(lo, hi):
        nonlocal count
        out = [f"wd{count + k}" for k in range(rng.randint(lo, hi))]
        count += len(out)
        return " ".join(out)

    def cell(last, tall):
        # In a row taller than a page only the last cell is long: two cells
        # that both go on over the break are read band by band, not cell by cell.
        if tall and not last:
            return f"<td>{words(1, 6)}</td>"
        if tall:
            return "<td>" + "<br>".join(words(30, 60) for _ in range(rng.randint(8, 14))) + "</td>"
        kind = rng.choice(["text", "br", "list"])
        if kind == "br":
            return "<td>" + "<br>".join(words(1, 4) for _ in range(rng.randint(2, 4))) + "</td>"
        if kind == "list":
            return "<td><ul>" + "".join(f"<li>{words(2, 8)}</li>" for _ in range(rng.randint(1, 3))) + "</ul></td>"
        return f"<td>{words(1, 6)}</td>"

    blocks = []
    for _ in range(rng.randint(3, 6)):
        blocks.append(f"<p>{words(5, 60)}</p>")
        attrs = " border=1" + (" style='break-inside: auto'" if rng.random() < 0.3 else "")
        table = f"<table{attrs}>"
        if rng.random() < 0.4:
            table += f"<caption>{words(1, 5)}</caption>"
        columns = rng.randint(1, 3)
        for _ in range(rng.randint(1, 12)):
            tall = rng.random() < 0.15
            table += "<tr>" + "".join(cell(k == columns - 1, tall) for k in range(columns)) + "</tr>"
        blocks.append(table + "</table>")
    size = rng.choice(["A5", "400.3pt 300.7pt", "297.5pt 419.9pt"])
    margin = rng.choice([10.0, 37.3])
    css = f'@page {{ size: {size}; margin: {margin}pt }} body {{ font-family: "DejaVu Sans"; font-size: 10px }}'
    return "".join(blocks), css, [f"wd{k}" for k in range(count)], margin


@pytest.mark.parametrize("seed", range(16))
def test_generated_tables_keep_every_word(engine, seed, tmp_path):
    html, css, expected, margin = generated_tables(seed)
    pdf = _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, css, None])
    assert check_words(pdf, expected, tmp_path / "out.pdf", margin) == []
