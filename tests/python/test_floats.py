"""Floats where they belong, through PdfEngine.render_pdf: a float is drawn on
the page where its place in the flow falls, the lines beside it are
shortened so that no word runs under it, and `clear` moves below it.

Each float is a box of a colour of its own; its rectangle is found in the
page pixels (pdftoppm at 72 dpi, so a pixel is a point), the words in
pdftotext -bbox. WeasyPrint renders the same HTML as the peer oracle of
the page each float lands on.
"""
import io
import re
import subprocess

import pytest

import _miraloten
from engine_support import options
from word_documents import check_words

np = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")
weasyprint = pytest.importorskip("weasyprint")

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BASE_CSS = ('@page { size: A4; margin: 40pt } body { margin: 0; font-family: "DejaVu Sans"; font-size: 11pt;'
            " line-height: 15pt } p, h2, figure, figcaption { margin: 0 0 6pt 0 } h2 { font-size: 14pt }")


@pytest.fixture(scope="module")
def engine():
    return _miraloten._dispatch(None, "PdfEngine.new", options(font_files=[DEJAVU]))


def render(engine, html, css=BASE_CSS):
    return bytes(_miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, css, None]))


def colour_boxes(pdf, path, colours):
    """{colour: [(page, x0, y0, x1, y1)]} in points of the boxes painted in
    each colour (hex '#rrggbb'), one rectangle per page that shows it."""
    path.write_bytes(pdf)
    subprocess.run(["pdftoppm", "-r", "72", "-png", str(path), str(path.with_suffix(""))], check=True)
    pages = sorted(path.parent.glob(path.stem + "-*.png"), key=lambda p: int(p.stem.rsplit("-", 1)[1]))
    return page_colour_boxes([Image.open(png) for png in pages], colours)


def page_colour_boxes(images, colours):
    """colour_boxes of page images at 72 dpi."""
    found = {c: [] for c in colours}
    for number, image in enumerate(images, 1):
        pixels = np.asarray(image.convert("RGB")).astype(int)
        for c in colours:
            rgb = [int(c[i:i + 2], 16) for i in (1, 3, 5)]
            ys, xs = np.nonzero((np.abs(pixels - rgb).sum(axis=2) <= 3))
            if len(xs) > 20:
                found[c].append((number, xs.min(), ys.min(), xs.max() + 1, ys.max() + 1))
    return found


def word_boxes(pdf, path):
    """[(page, word, x0, y0, x1, y1)] from pdftotext -bbox."""
    path.write_bytes(pdf)
    out = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, text=True, check=True).stdout
    words, page = [], 0
    for line in out.splitlines():
        if "<page " in line:
            page += 1
        m = re.search(r'xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)<', line)
        if m:
            x0, y0, x1, y1 = (float(m.group(i)) for i in range(1, 5))
            words.append((page, m.group(5), x0, y0, x1, y1))
    return words


def overlaps(word, box, slack=0.5):
    page, _, x0, y0, x1, y1 = word
    return (page == box[0] and x0 < box[3] - slack and x1 > box[1] + slack
            and y0 < box[4] - slack and y1 > box[2] + slack)


def words_under_floats(words, boxes):
    return [(w[1], w[0]) for w in words for rects in boxes.values() for r in rects if overlaps(w, r)]


FILLER = "".join(f"<p>Filler paragraph {i} with some words to fill the page and push the next float onto page two.</p>"
                 for i in range(60))
FOUND_FAULT = f"""<style>.box {{ float: left; width: 120px; height: 90px; background: #3399ff; margin: 0 8px 4px 0 }}
  .r {{ float: right; background: #ff9933 }}</style>
<p>Intro paragraph.</p>
<div class="box"></div>
<p>This paragraph should flow around the blue box on its left. Lorem ipsum dolor sit amet consectetur adipiscing
elit sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam quis nostrud
exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat.</p>
{FILLER}
<div class="box r"></div><p>Text after the second float.</p>"""


def test_floats_stand_where_they_occur_and_text_flows_around_them(engine, tmp_path):
    pdf = render(engine, FOUND_FAULT)
    boxes = colour_boxes(pdf, tmp_path / "ours.pdf", ["#3399ff", "#ff9933"])
    words = word_boxes(pdf, tmp_path / "ours.pdf")
    last_page = max(w[0] for w in words)
    (blue,), (orange,) = boxes["#3399ff"], boxes["#ff9933"]
    intro = next(w for w in words if w[1] == "Intro")
    # The blue box under the intro line, at the left edge; the orange one at
    # the right (less its 6 pt right margin) on the last page, beside the
    # text that follows it.
    assert blue[0] == 1 and 0 < blue[2] - intro[5] < 10 and abs(blue[1] - 40) <= 1
    after = next(w for w in words if w[1] == "after")
    assert orange[0] == last_page == after[0] and abs(orange[3] - (595 - 40 - 6)) <= 1
    assert after[3] < orange[4] and after[5] > orange[2]
    # Lines beside the blue box start after it (its right margin included),
    # lines below it at the left edge again.
    beside = [w for w in words if w[0] == 1 and w[3] < blue[4] and w[5] > blue[2]]
    assert beside and min(w[2] for w in beside) >= blue[3] + 6 - 0.5
    below = [w for w in words if w[0] == 1 and w[3] >= blue[4] + 3]
    assert min(w[2] for w in below) < 41
    assert words_under_floats(words, boxes) == []
    # The peer puts each box on the same page.
    theirs = colour_boxes(weasyprint.HTML(string=FOUND_FAULT).write_pdf(stylesheets=[weasyprint.CSS(string=BASE_CSS)]),
                          tmp_path / "theirs.pdf", ["#3399ff", "#ff9933"])
    assert [r[0][0] for r in theirs.values()] == [blue[0], orange[0]]
    # Page images put both boxes where the PDF has them.
    images = [Image.open(io.BytesIO(png)) for png in
              _miraloten._dispatch(engine, "PdfEngine.render_image_pages", [FOUND_FAULT, BASE_CSS, 72])]
    assert len(images) == last_page
    for colour, rects in page_colour_boxes(images, ["#3399ff", "#ff9933"]).items():
        (page, *rect), = rects
        assert page == boxes[colour][0][0] and all(abs(a - b) <= 1 for a, b in zip(rect, boxes[colour][0][1:]))


COLOURS = ["#e6194b", "#3cb44b", "#ffe119", "#4363d8", "#f58231", "#911eb4",
           "#46f0f0", "#f032e6", "#bcf60c", "#fabebe", "#008080", "#e6beff"]


def report(folder=None):
    """A report of sections whose headings clear the floats, with twelve
    floated pictures, half of them figures with captions; every word is
    wdN. The pictures are boxes of a colour each or, given a folder, PNG
    files of that colour written there and drawn by <img>."""
    n = 0

    def words(count):
        nonlocal n
        out = " ".join(f"wd{k}" for k in range(n, n + count))
        n += count
        return out

    parts = []
    for i, colour in enumerate(COLOURS):
        side = "left" if i % 2 == 0 else "right"
        margin = "0 10pt 6pt 0" if side == "left" else "0 0 6pt 10pt"
        width, height = 90 + 15 * (i % 4), 60 + 20 * (i % 3)
        if i % 3 == 0:
            parts.append(f'<h2 style="clear: both">{words(3)}</h2>')
        parts.append(f"<p>{words(25)}</p>")
        if folder is None:
            picture = f'<div style="width: {width}pt; height: {height}pt; background: {colour}"></div>'
            floated = f'<div style="float: {side}; margin: {margin}">{picture}</div>'
        else:
            Image.new("RGB", (width * 4 // 3, height * 4 // 3), colour).save(folder / f"p{i}.png")
            picture = f'<img src="p{i}.png" style="display: block; width: {width}pt; height: {height}pt">'
            floated = (f'<img src="p{i}.png" style="float: {side}; margin: {margin}; width: {width}pt;'
                       f' height: {height}pt">')
        if i % 2 == 1:
            parts.append(f'<figure style="float: {side}; width: {width}pt; margin: {margin}">{picture}'
                         f"<figcaption>{words(4)}</figcaption></figure>")
        else:
            parts.append(floated)
        parts.append(f"<p>{words(70 + 10 * (i % 4))}</p><p>{words(40)}</p>")
    return "<html><body>" + "".join(parts) + "</body></html>", [f"wd{k}" for k in range(n)]


@pytest.mark.parametrize("pictures", ["boxes", "images"])
def test_report_with_floated_pictures_against_weasyprint(engine, tmp_path, monkeypatch, pictures):
    folder = None
    if pictures == "images":
        folder = tmp_path / "pictures"
        folder.mkdir()
        monkeypatch.chdir(folder)
    html, expected = report(folder)
    pdf = render(engine, html)
    assert check_words(pdf, expected, tmp_path / "words.pdf", 40) == []
    ours = colour_boxes(pdf, tmp_path / "ours.pdf", COLOURS)
    base_url = None if folder is None else str(folder) + "/"
    theirs = colour_boxes(weasyprint.HTML(string=html, base_url=base_url).write_pdf(
        stylesheets=[weasyprint.CSS(string=BASE_CSS)]), tmp_path / "theirs.pdf", COLOURS)
    # Every picture drawn once, whole, on the peer's page.
    assert {c: [r[0] for r in ours[c]] for c in COLOURS} == {c: [r[0] for r in theirs[c]] for c in COLOURS}
    words = word_boxes(pdf, tmp_path / "ours.pdf")
    assert words_under_floats(words, ours) == []
    for i, colour in enumerate(COLOURS):
        (page, x0, y0, x1, y1), = ours[colour]
        # The pictures sit at their side of the page area, and the words on
        # the lines beside them start after a left one and end before a
        # right one.
        beside = [w for w in words if w[0] == page and w[3] < y1 and w[5] > y0]
        if i % 2 == 0:
            assert abs(x0 - 40) <= 1
            assert all(w[2] >= x1 + 10 - 0.5 for w in beside)
        else:
            assert abs(x1 - (595 - 40)) <= 1
            assert all(w[4] <= x0 - 10 + 0.5 for w in beside if w[2] < x0)


@pytest.mark.parametrize("clear, top", [("left", 80), ("right", 50), ("both", 80), ("none", 0)])
def test_clear_moves_below_the_floats_of_its_side(engine, tmp_path, clear, top):
    html = ('<div style="float:left;width:100pt;height:80pt;background:#3399ff"></div>'
            '<div style="float:right;width:100pt;height:50pt;background:#ff9933"></div>'
            f'<div style="clear:{clear};height:10pt;background:#33aa33"></div>')
    boxes = colour_boxes(render(engine, html), tmp_path / "c.pdf", ["#3399ff", "#ff9933", "#33aa33"])
    (page, x0, y0, x1, y1), = boxes["#33aa33"]
    # The floats side by side at the top; the cleared box below those of its
    # side, and beside them (narrowed) when it clears nothing.
    assert [r[0][2] for r in (boxes["#3399ff"], boxes["#ff9933"])] == [40, 40]
    assert abs(y0 - (40 + top)) <= 1
    if clear == "none":
        assert abs(x0 - 140) <= 1 and abs(x1 - (595 - 140)) <= 1
    if clear == "right":  # below the right float, still beside the taller left one
        assert abs(x0 - 140) <= 1



@pytest.mark.parametrize("side", ["left", "right"])
def test_float_inside_inline_content_opens_no_line_and_text_flows_beside(engine, tmp_path, side):
    # A floated box at the start of a paragraph's mixed inline content: the
    # paragraph's first line starts at the float's top, beside it.
    text = " ".join(f"wd{k}" for k in range(150))
    html = (f'<p>wd150 wd151</p><p><span style="float:{side};width:100pt;height:75pt;background:#3399ff"></span>'
            f"<b>{text}</b></p>")
    pdf = render(engine, html)
    (page, x0, y0, x1, y1), = colour_boxes(pdf, tmp_path / "i.pdf", ["#3399ff"])["#3399ff"]
    words = word_boxes(pdf, tmp_path / "i.pdf")
    first = next(w for w in words if w[1] == "wd0")
    assert abs(first[3] - y0) < 4
    assert (x0 == 40) if side == "left" else (x1 == 555)
    beside = [w for w in words if w[3] < y1 and w[5] > y0]
    assert len({round(w[3]) for w in beside}) == 5
    assert words_under_floats(words, {"#3399ff": [(page, x0, y0, x1, y1)]}) == []


def test_float_taller_than_a_page_is_cut_not_clipped(engine, tmp_path):
    # Nothing of a float taller than the page area is lost: it is cut over
    # pages, with the text beside it.
    html = ('<p>wd0</p><div style="float:left;width:200pt">wd1 <div style="height:1200pt"></div> wd2</div>'
            '<p>wd3 wd4</p>')
    words = word_boxes(render(engine, html), tmp_path / "t.pdf")
    # wd3 and wd4 stand beside the float's first part, before its end (wd2).
    assert sorted(w[1] for w in words) == [f"wd{k}" for k in range(5)]
    assert max(w[0] for w in words) >= 2 and all(40 - 1 <= w[3] and w[5] <= 842 - 40 + 1 for w in words)


@pytest.mark.parametrize("page_width, text, beside", [(33, "a", True), (34, "a", True), (33, "abcdefgh", False),
                                                     (200, "a b", True)])
def test_text_goes_beside_a_float_when_its_band_holds_it(engine, tmp_path, page_width, text, beside):
    # A band under 24 CSS pixels still takes what fits in it; a word wider
    # than the band moves below the float (WeasyPrint does the same).
    css = (f"@page {{ size: {page_width}px 60px; margin: 0 }} body {{ margin: 0; font: 10px/10px 'DejaVu Sans' }}"
           " .l { float: left; width: 10px; height: 20px; background: #3399ff } p { margin: 0 }")
    html = f"<div class=l></div><p>{text}</p>"
    ours = word_boxes(render(engine, html, css), tmp_path / "n.pdf")
    peer = word_boxes(weasyprint.HTML(string=f"<style>{css}</style>" + html).write_pdf(), tmp_path / "w.pdf")
    first = ours[0]
    assert (first[2] >= 7.5 - 0.5 and first[3] < 7.5) if beside else (first[2] < 0.5 and first[3] >= 15 - 1)
    assert [(w[1], round(w[2]), round(w[3] / 7.5)) for w in ours] == [(w[1], round(w[2]), round(w[3] / 7.5))
                                                                      for w in peer]
