"""The footnote area through render_pdf: the @footnote block of @page draws
its rule and padding above the notes and caps their height (pdftoppm pixels
for the rule, pdftotext for the words), footnotes called from multi-column
boxes reach the page of their call, and a box that fits an empty frame is
never reported as clipped."""
import pathlib
import re
import subprocess

import pytest
from PIL import Image

import _miraloten
from engine_support import options

MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "footnote-area"
BODY = "body { margin: 0; font: 10px/10px DejaVu Sans Mono, monospace } .fn { float: footnote }"


def render(html, folder):
    engine = _miraloten._dispatch(None, "PdfEngine.new", options(font_files=[MONO]))
    pdf = _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, "", None])
    path = folder / "doc.pdf"
    path.write_bytes(pdf)
    subprocess.run(["qpdf", "--check", str(path)], check=True, capture_output=True)
    return pdf


def weasyprint_pdf(html):
    """The layout oracle's PDF of the same document."""
    weasyprint = pytest.importorskip("weasyprint")
    return weasyprint.HTML(string=html).write_pdf()


def page_texts(pdf, folder):
    """The words of each page, in pdftotext's reading order."""
    path = folder / "words.pdf"
    path.write_bytes(pdf)
    out = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return [page.split() for page in out.split("\f")[:-1]]


BOX = re.compile(r'<word xMin="(-?[\d.]+)" yMin="(-?[\d.]+)" xMax="-?[\d.]+" yMax="-?[\d.]+">(.*?)</word>')


def word_tops(pdf, folder):
    """The top of every word of the first page (pdftotext -bbox), by text."""
    path = folder / "words.pdf"
    path.write_bytes(pdf)
    out = subprocess.run(["pdftotext", "-bbox", "-l", "1", str(path), "-"], capture_output=True, text=True,
                         check=True).stdout
    return {t: float(y) for _, y, t in BOX.findall(out)}


def rows(pdf, folder):
    """Per pixel row of the first page at 96 dpi (one pixel a CSS px): the
    count of red pixels and of dark (ink) pixels."""
    (folder / "rows.pdf").write_bytes(pdf)
    subprocess.run(["pdftoppm", "-r", "96", "-f", "1", "-l", "1", "-png", "-singlefile", str(folder / "rows.pdf"),
                    str(folder / "page")], check=True)
    image = Image.open(folder / "page.png").convert("RGB")
    out = []
    for y in range(image.height):
        row = [image.getpixel((x, y)) for x in range(image.width)]
        out.append((sum(1 for p in row if p[0] > 200 and p[1] < 80 and p[2] < 80),
                    sum(1 for p in row if max(p) < 100)))
    return out


PAGE = "@page { size: 80px 60px; margin: 0; @footnote { %s } }"
DOC = '<div>ab<span class="fn">c</span></div>'


@pytest.mark.parametrize("page, rule", [
    (None, (42, 46)),  # the fixture: 4px red rule, 4px padding, the one-line note at the bottom
    (PAGE % "border-top: 3pt solid red; padding-top: 3pt", (42, 46)),
    ("@page { size: 80px 60px; margin: 0 } @page { @footnote { border-top: 4px solid red; padding-top: 4px } }",
     (42, 46)),
    (PAGE % "border-top: 4px none red; padding-top: 4px", None),
    (PAGE % "border-top: 4px solid transparent; padding-top: 4px", None),
    ("@page { size: 80px 60px; margin: 0 }", None),
])
def test_footnote_area_draws_its_rule_and_padding_above_the_note(page, rule, tmp_path):
    if page is None:
        html = (DATA / "footnote-area-style.html").read_text()
    else:
        html = f"<style>{page} {BODY}</style>{DOC}"
    pdf = render(html, tmp_path)
    assert page_texts(pdf, tmp_path) == [["ab1", "1.", "c"]]
    found = rows(pdf, tmp_path)
    red = [y for y, (r, _) in enumerate(found) if r]
    ink = [y for y, (r, d) in enumerate(found) if d and not r and y >= 40]
    if rule is None:
        assert red == []
    else:
        # The rule spans the frame's width, from its top to the padding.
        assert red == list(range(*rule))
        assert all(found[y][0] == 80 for y in red)
    # The one-line note fills the page's last 10px, below the rule and the
    # padding.
    assert ink and min(ink) >= 50 and max(ink) < 60
    if page is None:
        # The layout oracle draws the fixture's rule on the same rows.
        theirs = rows(weasyprint_pdf(html), tmp_path)
        assert [y for y, (r, _) in enumerate(theirs) if r] == red


CAPPED = ("<style>@page { size: 80px 60px; margin: 0; @footnote { border-top: 4px solid red; padding-top: 4px;"
          " max-height: 10px } } " + BODY + "</style>")


def test_max_height_takes_one_note_a_page_and_carries_the_rest(tmp_path):
    html = CAPPED + '<div>a<span class="fn">x</span> b<span class="fn">y</span> c<span class="fn">z</span></div>'
    pdf = render(html + "<div>end</div>", tmp_path)
    assert page_texts(pdf, tmp_path) == [["a1", "b2", "c3", "end", "1.", "x"], ["2.", "y"], ["3.", "z"]]
    # The layout oracle carries the same notes to the same pages.
    notes = re.compile(r"\d+\.|[xyz]")
    theirs = page_texts(weasyprint_pdf(html + "<div>end</div>"), tmp_path)
    assert [[w for w in page if notes.fullmatch(w)] for page in theirs] == [["1.", "x"], ["2.", "y"], ["3.", "z"]]
    # Without the cap all three notes share the first page.
    pdf = render(html.replace(" max-height: 10px", "") + "<div>end</div>", tmp_path)
    assert page_texts(pdf, tmp_path) == [["a1", "b2", "c3", "end", "1.", "x", "2.", "y", "3.", "z"]]


def test_max_height_caps_the_notes_of_the_whole_page(tmp_path):
    # Three calls in three blocks: each fits the cap alone, but the page
    # takes one note; the others go on, and every note follows its call.
    html = CAPPED + "".join(f'<div>{w}<span class="fn">{n}</span></div>' for w, n in (("a", "x"), ("b", "y"),
                                                                                      ("c", "z")))
    pages = page_texts(render(html, tmp_path), tmp_path)
    assert [w for page in pages for w in page if len(w) == 1] == ["x", "y", "z"]
    assert all(sum(1 for w in page if w.endswith(".")) <= 1 for page in pages)
    for n, note in enumerate("xyz", start=1):
        call = next(i for i, page in enumerate(pages) if any(w.endswith(str(n)) and w[:-1].isalpha() for w in page))
        held = next(i for i, page in enumerate(pages) if note in page)
        assert call <= held


def test_notes_called_in_columns_reach_the_page_bottom(tmp_path):
    html = (DATA / "footnote-in-columns.html").read_text()
    pdf = render(html, tmp_path)
    assert page_texts(pdf, tmp_path) == [["a1", "b2", "c", "d", "after", "1.", "note1", "2.", "note2"]]
    # Both notes sit below everything else, at the foot of the 75pt page,
    # where the layout oracle puts them.
    y = word_tops(pdf, tmp_path)
    assert y["after"] < y["note1"] < y["note2"] and y["note2"] > 60
    theirs = word_tops(weasyprint_pdf(html), tmp_path)
    assert abs(theirs["note1"] - y["note1"]) < 1 and abs(theirs["note2"] - y["note2"]) < 1


def test_notes_called_in_long_columns_land_on_their_calls_pages(tmp_path):
    # Two columns over several pages, a call every few words: the split of
    # the columns leaves room for the notes of the calls it keeps.
    words = []
    for i in range(1, 121):
        words.append(f'w<span class="fn">n{i}</span>' if i % 7 == 0 else "w")
    html = (f"<style>@page {{ size: 120px 80px; margin: 0 }} {BODY} div {{ columns: 2; column-gap: 10px }}</style>"
            f"<div>{' '.join(words)}</div><p>end</p>")
    pages = page_texts(render(html, tmp_path), tmp_path)
    # A call mark that ends a column's line may start the next line alone.
    call = re.compile(r"w?(\d+)")
    assert sorted(int(call.fullmatch(w)[1]) for page in pages for w in page if call.fullmatch(w)) == list(range(1, 18))
    assert sum(1 for page in pages for w in page if w.startswith("w")) == 120
    for page in pages:
        called = {int(call.fullmatch(w)[1]) for w in page if call.fullmatch(w)}
        noted = {int(w[:-1]) for w in page if re.fullmatch(r"\d+\.", w)}
        assert called == noted
        assert {f"n{7 * k}" for k in called} == {w for w in page if re.fullmatch(r"n\d+", w)}
    # The columns fill most of each page: the notes only lower them.
    assert len(pages) <= 6


@pytest.mark.parametrize("body", [
    # The line fits the 5px page, its note does not beside it.
    '<div><i></i>ab<span class="fn">note</span></div><div>end</div>',
    '<div>ab<span class="fn">n<i></i>te</span></div><div>end</div>',
])
def test_a_box_that_fits_an_empty_frame_is_not_clipped(body, tmp_path, capfd):
    html = ("<style>@page { size: 80px 5px; margin: 0 } body { margin: 0; font: 4px/4px DejaVu Sans Mono }"
            " .fn { float: footnote } i { display: inline-block; width: 3pt; height: 3pt; background: blue }"
            f"</style>{body}")
    pdf = render(html, tmp_path)
    assert "clipped" not in capfd.readouterr().err
    words = [w for page in page_texts(pdf, tmp_path) for w in page]
    assert words[0] == "ab1" and words[-1] == "end" and "1." in words


SMALL = "<style>@page { size: 120px 80px; margin: 0 } " + BODY + " td, th { padding: 0 } table { border-spacing: 0 } %s</style>"
FLEX_ROW = ".c { display: flex }"
GRID = ".c { display: grid; grid-template-columns: 1fr 1fr }"


@pytest.mark.parametrize("style, body", [
    (FLEX_ROW, '<div class="c"><span>a<span class="fn">na</span></span><span>b</span></div>'),
    (GRID, '<div class="c"><span>a</span><span>b<span class="fn">nb</span></span></div>'),
    ("", '<table><tr><td>a<span class="fn">na</span></td><td>b</td></tr></table>'),
    ("", '<table><thead><tr><th>h<span class="fn">nh</span></th></tr></thead><tr><td>a</td></tr>'
         '<tfoot><tr><td>f<span class="fn">nf</span></td></tr></tfoot></table>'),
], ids=["flex item", "grid item", "table cell", "table header and footer"])
def test_notes_called_in_flex_grid_and_table_boxes_are_drawn(style, body, tmp_path):
    html = SMALL % style + body + "<p>after</p>"
    pages = page_texts(render(html, tmp_path), tmp_path)
    assert len(pages) == 1 and pages[0].count("after") == 1
    # The layout oracle draws the same notes (its call marks may stand
    # apart from the word before them).
    note = re.compile(r"n[a-z]|\d\.")
    notes = sorted(w for w in pages[0] if note.fullmatch(w))
    theirs = page_texts(weasyprint_pdf(html), tmp_path)
    assert notes and notes == sorted(w for page in theirs for w in page if note.fullmatch(w))


def noted_items(count, table):
    """A note every third item: the items' words are i<n>z, the notes n<n>."""
    opening, closing = ("<tr><td>", "</td></tr>") if table else ("<div>", "</div>")
    return "".join(opening + f"i{i}z" + (f'<span class="fn">n{i}</span>' if i % 3 == 0 else "") + closing
                   for i in range(1, count + 1))


@pytest.mark.parametrize("style, body, count", [
    (".c { display: flex; flex-direction: column }", '<div class="c">%s</div>', 12),
    (".c { display: flex; flex-wrap: wrap } .c div { width: 50px }", '<div class="c">%s</div>', 20),
    (GRID, '<div class="c">%s</div>', 20),
    ("", "<table>%s</table>", 12),
    ("", "<table><thead><tr><th>head</th></tr></thead>%s</table>", 12),
], ids=["flex column", "flex wrap", "grid", "table", "table with repeated header"])
def test_a_split_box_draws_each_note_on_its_calls_page(style, body, count, tmp_path):
    html = SMALL % style + body % noted_items(count, "table" in body) + "<p>end</p>"
    pages = page_texts(render(html, tmp_path), tmp_path)
    assert len(pages) >= 2
    # Every word once; the call number follows its item's word.
    item = re.compile(r"i(\d+)z(\d*)")
    found = [item.fullmatch(w) for page in pages for w in page if item.fullmatch(w)]
    assert sorted(int(m[1]) for m in found) == list(range(1, count + 1))
    assert [w for page in pages for w in page].count("end") == 1
    calls = 0
    for page in pages:
        called = {int(m[2]) for m in map(item.fullmatch, page) if m and m[2]}
        marked = {int(w[:-1]) for w in page if re.fullmatch(r"\d+\.", w)}
        assert called == marked
        # The note of item 3k is the k-th.
        assert {f"n{3 * k}" for k in called} == {w for w in page if re.fullmatch(r"n\d+", w)}
        calls += len(called)
    assert calls == count // 3
    # More than one page carries notes: the split left room for them.
    assert sum(1 for page in pages if any(re.fullmatch(r"\d+\.", w) for w in page)) >= 2


def test_notes_of_a_table_row_taller_than_a_page_are_drawn(tmp_path):
    # The lone row is cut into bands where it cannot tell where its calls
    # lie: its notes go with the first band, none is lost or drawn twice.
    words = " ".join(f"x{i}" + (f'<span class="fn">m{i}</span>' if i % 10 == 0 else "") for i in range(1, 60))
    html = SMALL % "" + f"<table><tr><td>{words}</td></tr></table><p>end</p>"
    pages = page_texts(render(html, tmp_path), tmp_path)
    assert len(pages) >= 2
    found = [w for page in pages for w in page]
    # The words, the call number after every tenth.
    expected = [f"x{i}" + (str(i // 10) if i % 10 == 0 else "") for i in range(1, 60)]
    assert sorted(w for w in found if w.startswith("x")) == sorted(expected)
    assert sorted(w for w in found if w.startswith("m")) == sorted(f"m{i}" for i in range(10, 60, 10))
    assert all(w in pages[0] for w in ("1.", "m10", "5.", "m50"))
    assert found.count("end") == 1
