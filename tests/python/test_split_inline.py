"""Text cut between pages through render_pdf: inline content with markup
splits between its line boxes, orphans and widows come from the box that
holds the text, and a page that cannot honour them still takes the lines
that fit. Every word reaches a page, in order (pdftotext), and every PDF
passes qpdf --check."""
import subprocess

import pytest

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch
MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
PNG_1PX = ("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJ"
           "RU5ErkJggg==")
# Six monospaced two-letter words per line at 60 px; the page holds four
# 10 px lines unless a document sets its own size.
STYLE = ("<style>@page { size: 60px 40px; margin: 0 }"
         " body { margin: 0; font: 10px/10px 'DejaVu Sans Mono' } p { margin: 0 }"
         " .fn { float: footnote } img { width: 10px; height: 8px }{extra}</style>")
WORDS = "aa bb cc dd ee ff gg hh ii jj kk ll mm nn oo pp qq rr"


@pytest.fixture(scope="module")
def engine():
    return dispatch(None, "PdfEngine.new", options(font_files=[MONO]))


def pages(engine, body, tmp_path, extra=""):
    """The words of every page."""
    path = tmp_path / "doc.pdf"
    path.write_bytes(dispatch(engine, "PdfEngine.render_pdf", [STYLE.replace("{extra}", extra) + body, "", None]))
    check = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    text = subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return [" ".join(page.split()) for page in text.split("\f")[:-1]]


# The same eighteen words (three lines a page after the first four) with
# markup of several kinds; what follows the box comes after it. WeasyPrint
# breaks these the same way.
MARKUP = {
    "italic": "aa bb <i>cc</i> dd ee ff gg hh ii jj kk ll mm nn oo pp qq rr",
    "inline-block": "aa bb <span style='display:inline-block'>cc</span> dd ee ff gg hh ii jj kk ll mm nn oo pp qq rr",
    "link and bold": "aa bb <a href='#x'>cc</a> dd <b>ee ff gg hh ii</b> jj kk ll mm nn oo pp qq rr",
}


@pytest.mark.parametrize("name", list(MARKUP))
def test_inline_markup_splits_between_lines(engine, tmp_path, name):
    got = pages(engine, f"<div>{MARKUP[name]}</div><p>zz</p>", tmp_path)
    assert got == ["aa bb cc dd ee ff gg hh ii jj kk ll", "mm nn oo pp qq rr zz"]


def test_inline_image_and_footnote_call_split_with_their_lines(engine, tmp_path):
    # The image rides its line to the first page, every word follows.
    got = pages(engine, f"<div>aa bb <img src='{PNG_1PX}'> {WORDS[9:]}</div><p>zz</p>", tmp_path)
    assert got == ["aa bb dd ee ff gg hh ii jj kk ll", "mm nn oo pp qq rr zz"]
    # A note's area takes room from the page its call lands on: the line
    # with the call goes on with its note, nothing after it is lost.
    body = f"<div>{WORDS[:26]}<span class=fn>note</span> {WORDS[27:]}</div><p>zz</p>"
    got = pages(engine, body, tmp_path)
    assert " ".join(got).replace("1. note", "").split() == (WORDS.replace("ii", "ii1") + " zz").split()
    page = next(p for p in got if "ii1" in p)
    assert page.endswith("1. note")


@pytest.mark.parametrize("markup", ["aa bb cc", "aa <i>bb</i> cc"])
@pytest.mark.parametrize("tag", ["div", "p"])
def test_orphans_and_widows_of_the_box_holding_the_text(engine, tmp_path, tag, markup):
    # Three lines, room for two: one orphan and one widow allowed keep two
    # lines on the first page; the defaults (two and two) keep one.
    size = "@page { size: 40px 24px } body { line-height: 12px } div, p { width: 13px }"
    own = f"<{tag} style='orphans: 1; widows: 1'>{markup}</{tag}>"
    assert pages(engine, own, tmp_path, size) == ["aa bb", "cc"]
    assert pages(engine, f"<{tag}>{markup}</{tag}>", tmp_path, size) == ["aa", "bb cc"]


@pytest.mark.parametrize("text", [WORDS, WORDS.replace("cc", "<i>cc</i>")])
def test_an_empty_page_takes_the_lines_that_fit(engine, tmp_path, text):
    # Room for one line: two orphans cannot be kept on any page, so each
    # page takes one line rather than the paragraph running off the first.
    got = pages(engine, f"<p>{text}</p><p>zz</p>", tmp_path, "@page { size: 60px 12px }")
    assert got == ["aa bb cc", "dd ee ff", "gg hh ii", "jj kk ll", "mm nn oo", "pp qq rr", "zz"]


@pytest.mark.parametrize("text", [WORDS[:26], WORDS[:17] + " <i>gg</i> " + WORDS[21:26]])
def test_a_page_with_content_still_keeps_the_orphans(engine, tmp_path, text):
    # One line left below "xx": a paragraph of three lines moves on whole
    # instead of leaving a single line behind.
    got = pages(engine, f"<p>xx</p><p>yy</p><p>ww</p><p>{text}</p>", tmp_path)
    assert got == ["xx yy ww", "aa bb cc dd ee ff gg hh ii"]
