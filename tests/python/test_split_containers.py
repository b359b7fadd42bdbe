"""Nothing is lost when content meets the end of a page: boxes that clip their
overflow split like any other (each fragment clipped to its own box), a forced
break after an empty block ends its page, and a piece taller than a page that
cannot be cut is drawn clipped on its own page while what follows it goes on
on the next page, with a warning line on stderr. Checked with pdftotext
(words in order, per page), qpdf --check, pdftoppm (clipping) and WeasyPrint
as a peer for the page count."""
import re
import subprocess

import pytest
from PIL import Image

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PAGE_CSS = "@page { size: 595.28pt 841.89pt; margin: 36pt } body { font-family: 'DejaVu Sans' } "


def render(html, tmp_path, css=PAGE_CSS, images=()):
    engine = dispatch(None, "PdfEngine.new", options(font_files=[DEJAVU]))
    if images:
        bundle = dispatch(None, "AssetBundle.new", [])
        for name in images:
            dispatch(bundle, "AssetBundle.add_file", [str(tmp_path / name), "image", None, False, False])
        dispatch(engine, "PdfEngine.register_bundle", [bundle])
    path = tmp_path / "doc.pdf"
    path.write_bytes(dispatch(engine, "PdfEngine.render_pdf", [html, css, None]))
    check = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    return path


def page_words(path):
    text = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return [page.split() for page in text.split("\f")[:-1]]


def html_words(html):
    return re.sub(r"<style.*?</style>|<[^>]+>", " ", html, flags=re.S).split()


def paragraphs(n=40):
    return "".join(f"<p>Paragraph {i} " + " ".join(f"w{i}x{j}" for j in range(40)) + "</p>" for i in range(1, n + 1))


# ------------------------------------------------------------------ overflow

OVERFLOW_CASES = {
    # The common theme rule: the body holds everything.
    "body overflow-x hidden": ("<style>body { overflow-x: hidden }</style>" + paragraphs() + "<p>END marker</p>"),
    "div overflow hidden": ("<p>start</p><div style='overflow: hidden; border: 2px solid red'>" + paragraphs()
                            + "</div><p>END marker</p>"),
    "nested overflow clip": ("<div style='overflow: clip'><section style='overflow-y: hidden'>" + paragraphs()
                             + "</section></div><p>END marker</p>"),
}


@pytest.mark.parametrize("name", list(OVERFLOW_CASES))
def test_boxes_that_clip_their_overflow_split(tmp_path, name):
    html = OVERFLOW_CASES[name]
    pages = page_words(render(html, tmp_path))
    assert [w for p in pages for w in p] == html_words(html)
    assert len(pages) >= 3
    weasyprint = pytest.importorskip("weasyprint")
    theirs = len(weasyprint.HTML(string=html).render(stylesheets=[weasyprint.CSS(string=PAGE_CSS)]).pages)
    assert abs(len(pages) - theirs) <= 1, (len(pages), theirs)


def test_each_fragment_clips_to_its_own_box(tmp_path):
    # A child twice as wide as its overflow-hidden box, over two pages: on
    # both pages its red stops at the box's right edge (36 + 300 pt).
    html = ("<div style='overflow: hidden; width: 300pt'><div style='width: 600pt; height: 1200pt;"
            " background: rgb(255,0,0)'></div></div><p>after the box</p>")
    path = render(html, tmp_path, css=PAGE_CSS + "body { margin: 0 }")
    assert [w for p in page_words(path) for w in p] == html_words(html)
    subprocess.run(["pdftoppm", "-r", "36", "-f", "1", "-l", "2", "-png", str(path), str(tmp_path / "pg")],
                   check=True)
    for n in (1, 2):
        img = Image.open(next(tmp_path.glob(f"pg-*{n}.png"))).convert("RGB")
        red = [x for x in range(img.width) for y in range(0, img.height, 8)
               if img.getpixel((x, y)) == (255, 0, 0)]
        assert red, f"page {n} shows the box"
        assert max(red) <= (36 + 300) / 2 + 1, f"page {n}: red up to x={max(red)}"


# ------------------------------------------------------------------ forced breaks after empty blocks

SMALL_PAGES = ("@page { size: 40px 40px; margin: 0 } body { margin: 0; font: 10px 'DejaVu Sans' }"
               " p { margin: 0; break-after: page }")


@pytest.mark.parametrize("html, expected", [
    # Each empty block ends a page, at the start as after content.
    ("<p></p><p></p><div>x</div>", [[], [], ["x"]]),
    ("<div>a</div><p></p><p></p><div>x</div>", [["a"], [], ["x"]]),
    ("<div>a</div><p>b</p><p></p><div>x</div>", [["a", "b"], [], ["x"]]),
    # The same inside a nested box.
    ("<section><p></p><p></p><div>x</div></section>", [[], [], ["x"]]),
])
def test_forced_breaks_after_empty_blocks_end_pages(tmp_path, html, expected):
    assert page_words(render(html, tmp_path, css=SMALL_PAGES)) == expected


# ------------------------------------------------------------------ the last resort

LAST_RESORT = {
    # A line holding an image taller than the page.
    "image": ("<p>before</p><p><img src='tall.png' style='width: 40px; height: 1500px'></p>"
              "<p>after the image</p><p>and more</p>", None, "after", "miraloten::flowable::"),
    # A box of fixed height that cannot be cut: an inline block, a flex box.
    "height 3000px inline block": ("<p>before</p><div style='display: inline-block; width: 50px; height: 3000px'>"
                                   "inside</div><p>after the box</p>", "inside", "after", "miraloten::flowable::"),
    "height 3000px flex box": ("<p>before</p><div id=tall style='display: flex; height: 3000px'>inside</div>"
                               "<p>after the box</p><p>and more</p>", "inside", "after", "<div> html"),
    # A row taller than the page between others, the table not the last
    # child: cut as a band of the page's height when it can be (nothing
    # clipped, no warning), drawn clipped alone when a row span forbids it.
    "table row": ("<table><tr><td>one</td></tr><tr style='height: 1500px'><td>tall</td></tr>"
                  "<tr><td>three</td></tr></table><p>after the table</p>", "tall", "three", None),
    "table row with row spans": ("<table><tr><td rowspan=2>span</td><td>one</td></tr><tr><td>two</td></tr>"
                                 "<tr style='height: 1500px'><td>tall</td><td>cell</td></tr>"
                                 "<tr><td>three</td><td>y</td></tr></table><p>after the table</p>",
                                 "tall", "three", "<table>"),
    # The same pieces one level down: the rest of the section goes on.
    "nested image": ("<section><div><p><img src='tall.png' style='width: 40px; height: 1500px'></p>"
                     "<p>after the image</p></div><p>section end</p></section><p>last</p>",
                     None, "after", "miraloten::flowable::"),
    "relative box": ("<div style='position: relative; top: 2px'><p><img src='tall.png' style='width: 40px;"
                     " height: 1500px'></p><p>after the image</p></div><p>last</p>",
                     None, "after", "miraloten::flowable::"),
    "clearing box": ("<div style='clear: both'><p><img src='tall.png' style='width: 40px; height: 1500px'></p>"
                     "<p>after the image</p></div><p>last</p>", None, "after", "miraloten::flowable::"),
}


@pytest.mark.parametrize("name", list(LAST_RESORT))
def test_a_piece_taller_than_the_page_goes_alone_and_the_rest_follows(tmp_path, capfd, name):
    html, piece_word, next_word, named = LAST_RESORT[name]
    Image.new("RGB", (20, 200), (0, 90, 200)).save(tmp_path / "tall.png")
    pages = page_words(render(html, tmp_path, images=["tall.png"]))
    assert [w for p in pages for w in p] == html_words(html)
    # The piece is on a page of its own (alone with what precedes it inside
    # its box), what follows it starts the next page.
    at = next(i for i, p in enumerate(pages) if next_word in p)
    assert pages[at][0] == next_word
    if piece_word:
        assert piece_word in pages[at - 1]
    warnings = [line for line in capfd.readouterr().err.splitlines() if line.startswith("[miraloten][layout]")]
    assert len(warnings) == (1 if named else 0), warnings
    if named:
        assert named in warnings[0] and f"page {at}:" in warnings[0], warnings[0]
    weasyprint = pytest.importorskip("weasyprint")
    theirs = weasyprint.HTML(string=html, base_url=str(tmp_path) + "/").render(
        stylesheets=[weasyprint.CSS(string=PAGE_CSS)])
    assert abs(len(pages) - len(theirs.pages)) <= 1, (len(pages), len(theirs.pages))


def test_the_piece_is_clipped_to_the_frame(tmp_path):
    # A 1500 px image drawn alone: nothing of it shows in the bottom margin.
    Image.new("RGB", (20, 200), (0, 0, 255)).save(tmp_path / "tall.png")
    html = "<p><img src='tall.png' style='width: 40px; height: 1500px'></p><p>after</p>"
    path = render(html, tmp_path, css="@page { size: 200pt 200pt; margin: 20pt } body { margin: 0 }",
                  images=["tall.png"])
    assert page_words(path) == [[], ["after"]]
    subprocess.run(["pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-png", str(path), str(tmp_path / "pg")],
                   check=True)
    img = Image.open(next(tmp_path.glob("pg-*1.png"))).convert("RGB")
    blue_rows = [y for y in range(img.height) if img.getpixel((30, y))[2] > 200 and img.getpixel((30, y))[0] < 60]
    assert blue_rows and min(blue_rows) <= 21 and max(blue_rows) <= 180, (min(blue_rows), max(blue_rows))


# ------------------------------------------------------------------ lone table rows

@pytest.mark.parametrize("wrapper", ["{}", "<div>{}</div>", "<div style='padding: 2px'><h3>Heading</h3>{}</div>"])
def test_a_lone_table_row_that_fits_a_page_moves_whole(wrapper, tmp_path):
    # The row does not fit the room left on page 1 but fits page 2: it moves
    # there whole rather than being cut in bands across the break.
    table = "<table border='1'><tr><td>rowA rowB<br>rowC<br>rowD<br>rowE<br>rowF</td></tr></table>"
    html = "<div style='height: 700pt'></div>" + wrapper.format(table) + "<p>after</p>"
    pages = page_words(render(html, tmp_path))
    assert len(pages) == 2
    assert sorted(w for w in pages[1] if w.startswith("row")) == ["rowA", "rowB", "rowC", "rowD", "rowE", "rowF"]
    assert not [w for w in pages[0] if w.startswith("row")]
    assert pages[1][-1] == "after"
