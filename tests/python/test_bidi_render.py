"""Bidirectional text through render_pdf: right-to-left paragraphs end at the
right margin, inline elements embed, isolate or override their whole run
(word order against FriBidi's reordering of the same logical text), and
inline blocks and images beside text give the line WeasyPrint's height."""
import ctypes
import ctypes.util
import re
import subprocess

import pytest

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PAGE_CSS = "@page { size: 595.28pt 841.89pt; margin: 36pt } body { margin: 0; font-family: 'DejaVu Sans' } "
RIGHT_EDGE = 595.28 - 36
WORD = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</word>')
CONTROLS = re.compile("[\u202a-\u202e\u2066-\u2069]")
HEBREW_A, HEBREW_B = "\u05e9\u05dc\u05d5\u05dd", "\u05e2\u05d5\u05dc\u05dd"


def words_of(pdf, tmp_path, name="doc.pdf"):
    """(x_min, y_min, x_max, text) of every word pdftotext finds."""
    path = tmp_path / name
    path.write_bytes(pdf)
    out = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, text=True, check=True).stdout
    return [(float(a), float(b), float(c), t) for a, b, _, c, t in
            ((m[0], m[1], m[3], m[2], m[4]) for m in WORD.findall(out))]


def render_pdf(html, css=""):
    engine = dispatch(None, "PdfEngine.new", options(font_files=[DEJAVU]))
    return dispatch(engine, "PdfEngine.render_pdf", [html, PAGE_CSS + css, None])


def render(html, tmp_path, css=""):
    return words_of(render_pdf(html, css), tmp_path)


def lines_in_visual_order(words):
    lines = {}
    for x0, y0, _, text in words:
        lines.setdefault(round(y0, 1), []).append((x0, text))
    return [" ".join(t for _, t in sorted(ws)) for _, ws in sorted(lines.items())]


def fribidi_visual(text, rtl=False):
    """FriBidi's visual order of one paragraph, controls removed."""
    name = ctypes.util.find_library("fribidi")
    if not name:
        pytest.skip("FriBidi is not installed")
    lib = ctypes.CDLL(name)
    n = len(text)
    logical = (ctypes.c_uint32 * n)(*map(ord, text))
    visual = (ctypes.c_uint32 * n)()
    base = ctypes.c_uint32(0x111 if rtl else 0x110)  # FRIBIDI_PAR_RTL, FRIBIDI_PAR_LTR
    assert lib.fribidi_log2vis(logical, n, ctypes.byref(base), visual, None, None, None)
    return " ".join(CONTROLS.sub("", "".join(map(chr, visual))).split())


@pytest.mark.parametrize("html", [
    '<p dir="rtl">abc def</p>',
    '<p dir="rtl">abc <b>def</b> ghi</p>',
    f'<p dir="rtl">{HEBREW_A} <span style="color: red">{HEBREW_B}</span></p>',
    '<p style="direction: rtl">x</p>',
    # Plain text in a block of its own, and text around a nested block.
    '<div dir="rtl">abc def</div>',
    '<div dir="rtl">abc<div>def</div>ghi</div>',
])
def test_right_to_left_paragraphs_end_at_the_right_margin(tmp_path, html):
    words = render(html, tmp_path)
    assert words
    assert max(w[2] for w in words) == pytest.approx(RIGHT_EDGE, abs=0.5)
    assert min(w[0] for w in words) > 300


@pytest.mark.parametrize("html, logical", [
    # An rtl span isolates its words together: inside it the Latin word
    # stays left of the Hebrew one.
    (f'<p>a <span dir="rtl">{HEBREW_A} abc</span> b</p>', f"a \u2067{HEBREW_A} abc\u2069 b"),
    ('<p>a <span dir="rtl">abc def</span> b</p>', "a \u2067abc def\u2069 b"),
    # bdo overrides its whole run: words and letters both reverse.
    ('<p>x <bdo dir="rtl">abc def</bdo> y</p>', "x \u2067\u202eabc def\u202c\u2069 y"),
    # embed and plaintext from CSS.
    (f'<p>a <span style="direction: rtl; unicode-bidi: embed">{HEBREW_A} 12 {HEBREW_B}</span> b</p>',
     f"a \u202b{HEBREW_A} 12 {HEBREW_B}\u202c b"),
    (f'<p>{HEBREW_A} <span style="unicode-bidi: plaintext">abc def</span> {HEBREW_B}</p>',
     f"{HEBREW_A} \u2068abc def\u2069 {HEBREW_B}"),
    # Without a span of its own, Hebrew words in a left-to-right paragraph
    # reverse among themselves only.
    (f'<p>{HEBREW_A} {HEBREW_B} abc</p>', f"{HEBREW_A} {HEBREW_B} abc"),
])
def test_inline_runs_follow_the_bidi_algorithm(tmp_path, html, logical):
    assert lines_in_visual_order(render(html, tmp_path)) == [fribidi_visual(logical)]


@pytest.mark.parametrize("html, logical", [
    (f'<p>a <span dir="rtl">{HEBREW_A} abc</span> b</p>', f"a {HEBREW_A} abc b"),
    (f'<p>x <span dir="rtl">{HEBREW_A} {HEBREW_B}</span> y</p>', f"x {HEBREW_A} {HEBREW_B} y"),
    (f'<p dir="rtl">{HEBREW_A} <b>abc</b> {HEBREW_B}</p>', f"{HEBREW_A} abc {HEBREW_B}"),
])
def test_words_are_drawn_in_reading_order(tmp_path, html, logical):
    # pdftotext's raw output follows the content stream: the words come in
    # their logical order wherever the line shows them.
    path = tmp_path / "doc.pdf"
    path.write_bytes(render_pdf(html))
    raw = subprocess.run(["pdftotext", "-raw", str(path), "-"], capture_output=True, text=True, check=True).stdout
    assert CONTROLS.sub("", raw).split() == logical.split()


@pytest.mark.parametrize("html, logical", [
    # Left-to-right words in a right-to-left paragraph stay one run.
    ('<p dir="rtl">abc <b>def</b> ghi</p>', "abc def ghi"),
    # A block that overrides its content keeps overriding its text when
    # markup splits it into an inline run.
    ('<p style="direction: rtl; unicode-bidi: bidi-override">abc def<br>ghi</p>', "\u202eabc def\u202c\n\u202eghi\u202c"),
])
def test_right_to_left_blocks_follow_the_bidi_algorithm(tmp_path, html, logical):
    expected = [fribidi_visual(line, rtl=True) for line in logical.split("\n")]
    assert lines_in_visual_order(render(html, tmp_path)) == expected


def line_box_height(words, first, following):
    """From the top of the word `first` to the top of `following` (the
    paragraphs' 12 pt margins taken off)."""
    y = {t: y0 for _, y0, _, t in words}
    return y[following] - y[first] - 12


PNG_1PX = ("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJ"
           "RU5ErkJggg==")


@pytest.mark.parametrize("atom", [
    '<span style="display: inline-block; border: 3px solid; padding: 4px">Box</span>',
    f'<img src="{PNG_1PX}" style="width: 40px; height: 40px">',
    '<span style="display: inline-block; padding: 0 4px 20px">Box</span>',
    '<span style="display: inline-block; font-size: 8pt">Two<br>lines</span>',
])
def test_atoms_beside_text_give_weasyprints_line_height(tmp_path, atom):
    # How much taller the atom makes its line than a line of text alone, in
    # each engine: the rounding of plain text lines cancels out.
    weasyprint = pytest.importorskip("weasyprint")
    css = "p { margin: 12pt 0 }"

    def growth(render_words):
        with_atom = render_words(f"<p>Top</p><p>Text {atom} after</p><p>Next</p>")
        plain = render_words("<p>Top</p><p>Text after</p><p>Next</p>")
        return line_box_height(with_atom, "Top", "Next") - line_box_height(plain, "Top", "Next")

    ours = growth(lambda html: render(html, tmp_path, css))
    theirs = growth(lambda html: words_of(
        weasyprint.HTML(string=f"<style>{PAGE_CSS}{css}</style>{html}").write_pdf(), tmp_path, "w.pdf"))
    assert ours > 0
    assert ours == pytest.approx(theirs, abs=0.5)
