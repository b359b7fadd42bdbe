"""Text that reads right: standard-font widths, fallback fonts for every
character, inline markup inside tables and lines, leaders and margin boxes.
Rendered through the engine's own operations and read back with poppler and
pikepdf."""
import html as htmllib
import io
import pathlib
import re
import subprocess

import pikepdf
import pytest
from PIL import Image

import _miraloten
from engine_support import options

PANGRAMS = """<p>The quick brown fox jumps over the lazy dog while the five boxing wizards jump quickly and a
wizard's job is to vex chumps quickly in fog; pack my box with five dozen liquor jugs, and how vexingly quick
daft zebras jump, sphinx of black quartz, judge my vow; the job requires extra pluck and zeal from every
young wage earner.</p>
<div>The quick brown fox jumps over the <b>lazy</b> dog.</div>
<ul><li>The quick brown fox jumps over the lazy dog.</li></ul>"""


def render(html, **given):
    engine = _miraloten._dispatch(None, "PdfEngine.new", options(**given))
    return _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, "", None])


def words(pdf, tmp_path):
    path = tmp_path / "out.pdf"
    path.write_bytes(pdf)
    xml = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, text=True, check=True).stdout
    pattern = r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>'
    return [(float(a), float(b), float(c), float(d), htmllib.unescape(w)) for a, b, c, d, w in re.findall(pattern, xml)]


def lines_of(boxes):
    lines = {}
    for box in boxes:
        lines.setdefault(round(box[1], 1), []).append(box)
    return [lines[y] for y in sorted(lines)]


def test_standard_font_text_is_measured_with_the_widths_written_for_it(tmp_path):
    pdf = render(PANGRAMS)
    doc = pikepdf.open(io.BytesIO(pdf))
    font = doc.pages[0].Resources.Font.F1
    assert str(font.BaseFont) == "/Helvetica"
    first = int(font.FirstChar)
    widths = [int(w) for w in font.Widths]

    def width(text, size=12):
        return sum(widths[ord(c.replace("\u2019", "'")) - first] for c in text) * size / 1000

    space = width(" ")
    lines = lines_of(words(pdf, tmp_path))
    # The paragraph: each word starts one word and one space after the last,
    # and a line ends only where the next word would overflow the 559 pt right edge.
    for line, following in zip(lines[:3], lines[1:4]):
        for (x0, _, _, _, w), (x1, *_rest) in zip(line, line[1:]):
            assert x1 - x0 == pytest.approx(width(w) + space, abs=0.01), w
        assert line[-1][2] + space + width(following[0][4]) > 559
        assert line[-1][2] > 500
    # The div with a <b> and the list item: word gaps equal the space width.
    for line in lines[-2:]:
        assert [w for *_, w in line] == "The quick brown fox jumps over the lazy dog.".split()
        for left, right in zip(line, line[1:]):
            assert right[0] - left[2] == pytest.approx(space, abs=0.05)


LANGUAGES = ["Русский", "中文", "العربية", "Čeština", "Tiếng", "Việt", "ελληνικά", "Français"]
needs_system_fonts = pytest.mark.skipif(not pathlib.Path("/usr/share/fonts").is_dir(), reason="no system fonts")


@needs_system_fonts
def test_characters_no_registered_face_has_take_an_embedded_system_font(tmp_path):
    html = "<meta charset=utf-8><ul>" + "".join(f"<li>{w} (x)</li>" for w in LANGUAGES) + "</ul>"
    path = tmp_path / "out.pdf"
    path.write_bytes(render(html))
    text = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout
    assert "?" not in text
    for word in LANGUAGES:
        assert word in text, word
    rows = subprocess.run(["pdffonts", str(path)], capture_output=True, text=True, check=True).stdout.splitlines()[2:]
    fonts = {row.split()[0]: row for row in rows}
    # Helvetica stays the unembedded standard font; every font found on the system is embedded.
    assert set(fonts) - {"Helvetica"}
    for name, row in fonts.items():
        if name != "Helvetica":
            assert " yes " in row, row


@needs_system_fonts
def test_fallback_text_drawn_as_outlines_is_read_once(tmp_path):
    # CJK text in a CFF system face is drawn as glyph outlines under an
    # invisible copy of its text: extraction reads the text once.
    path = tmp_path / "out.pdf"
    path.write_bytes(render("<meta charset=utf-8><p>\u4e2d\u6587 \u0420\u0443\u0441\u0441\u043a\u0438\u0439</p>"))
    text = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout
    assert text.split() == ["\u4e2d\u6587", "\u0420\u0443\u0441\u0441\u043a\u0438\u0439"]


@needs_system_fonts
def test_page_images_show_the_same_fallback_text():
    engine = _miraloten._dispatch(None, "PdfEngine.new", options())
    images = _miraloten._dispatch(engine, "PdfEngine.render_image_pages", ["<p>Русский 中文 ελληνικά</p>", "", 72])
    page = Image.open(io.BytesIO(images[0])).convert("L")
    line = page.crop((36, 30, 300, 55))
    assert min(line.getextrema()) < 100
    assert sum(1 for p in line.tobytes() if p < 128) > 100


DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PEER_CSS = ("@page{size:A4;margin:36pt} body{margin:0;font-family:'DejaVu Sans';font-size:12pt} "
            "table{border-spacing:0}")
LONG = " ".join(f"word{i}" for i in range(60))


def line_words(boxes):
    return [[w for *_, w in line] for line in lines_of(boxes)]


@pytest.mark.skipif(not pathlib.Path(DEJAVU).exists(), reason="DejaVu Sans is needed")
@pytest.mark.parametrize("cell", [
    f"<td>The <a href='#t'>HTML area <span>element</span></a> {LONG}</td>",  # inline markup
    f"<td><p style='margin:0'>{LONG}</p></td>",                 # a block
])
def test_table_cells_with_markup_wrap_like_css_tables(tmp_path, cell):
    weasyprint = pytest.importorskip("weasyprint")
    doc = f"<style>{PEER_CSS}</style><table id=t><tr><td>a</td>{cell}</tr></table><p>END</p>"
    ours = words(render(doc, font_files=[DEJAVU]), tmp_path)
    peer = words(weasyprint.HTML(string=doc).write_pdf(), tmp_path)
    # Every word on the page, none past the right margin, none shrunk.
    assert sorted(w for *_, w in ours) == sorted(w for *_, w in peer)
    assert max(x1 for _, _, x1, _, _ in ours) <= 559.5
    assert min(y1 - y0 for _, y0, _, y1, _ in ours) > 10
    # The cell wraps into the lines the peer gives it.
    assert line_words([b for b in ours if b[4] != "a"]) == line_words([b for b in peer if b[4] != "a"])
    peer_x = {w: x0 for x0, *_, w in peer}
    for x0, *_, w in ours:
        assert x0 == pytest.approx(peer_x[w], abs=0.5), w


@pytest.mark.skipif(not pathlib.Path(DEJAVU).exists(), reason="DejaVu Sans is needed")
def test_relative_inline_elements_stay_in_their_line_drawn_at_their_offset(tmp_path):
    weasyprint = pytest.importorskip("weasyprint")
    doc = (f"<style>{PEER_CSS} sup, .ref {{ position: relative; top: -0.5em; vertical-align: baseline; "
           "font-size: 75%; line-height: 0 }</style>"
           "<ul><li>cairo &gt; 1.15 <a class=ref href='#n'>[1]</a> and Pango, see the note below.</li></ul>"
           "<div id=n>Einstein wrote E = mc<sup>2</sup> in 1905 and the sentence goes on.</div>")
    ours = words(render(doc, font_files=[DEJAVU]), tmp_path)
    peer = [b for b in words(weasyprint.HTML(string=doc).write_pdf(), tmp_path) if b[4] != "\u2022"]
    assert [b[4] for b in ours] == [b[4] for b in peer]
    # Two lines each: the raised text neither breaks its line nor moves its neighbours.
    assert [len(line) for line in lines_of([b for b in ours if b[4] not in ("[1]", "2")])] == [9, 12]
    o, p = {b[4]: b for b in ours}, {b[4]: b for b in peer}
    for line_start, raised in (("cairo", "[1]"), ("Einstein", "2")):
        assert o[raised][0] == pytest.approx(p[raised][0], abs=0.5)
        # Raised by the same amount above its line as in the peer.
        assert o[line_start][1] - o[raised][1] == pytest.approx(p[line_start][1] - p[raised][1], abs=0.5)
        assert o[line_start][1] - o[raised][1] > 1
    for a, b in zip(ours, peer):
        assert a[0] == pytest.approx(b[0], abs=0.5), a[4]


@pytest.mark.skipif(not pathlib.Path(DEJAVU).exists(), reason="DejaVu Sans is needed")
def test_margin_box_naming_a_font_face_family_uses_the_body_face(tmp_path):
    html = (f"<style>@font-face {{ font-family: 'Doc Sans'; src: url({DEJAVU}) }}"
            "@page { @bottom-center { content: 'Page ' counter(page); font-family: 'Doc Sans' } }"
            "body { font-family: 'Doc Sans' }</style><p>Body text in the font-face family.</p>")
    path = tmp_path / "out.pdf"
    path.write_bytes(render(html, font_files=[DEJAVU]))
    fonts = subprocess.run(["pdffonts", str(path)], capture_output=True, text=True, check=True).stdout.splitlines()[2:]
    assert len(fonts) == 1 and "DejaVuSans" in fonts[0] and " yes " in fonts[0]
    text = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout
    assert "Page 1" in text


@pytest.mark.skipif(not pathlib.Path(DEJAVU).exists(), reason="DejaVu Sans is needed")
@pytest.mark.parametrize("holder", ["<div>Intro</div>", "<p>Intro <span>one</span></p>"])
def test_a_leader_fills_its_line_and_the_text_after_it_ends_the_line(tmp_path, holder):
    weasyprint = pytest.importorskip("weasyprint")
    doc = (f"<style>{PEER_CSS} p {{ margin: 0 }} "
           f"div::after, span::after {{ content: ' a' leader(dotted) ' 7' }}</style>{holder}")
    ours = words(render(doc, font_files=[DEJAVU]), tmp_path)
    peer = words(weasyprint.HTML(string=doc).write_pdf(), tmp_path)
    peer_dots = [b for b in peer if b[4] == "."]
    dot = peer_dots[0][2] - peer_dots[0][0]
    # One line: the text, "a", one run of dots, and "7".
    assert len(lines_of(ours)) == 1
    assert [b[4] for b in ours[:-2]] == [b[4] for b in peer if b[4] != "."][:-1]
    *_, a, dots, seven = ours
    assert set(dots[4]) == {"."} and abs(len(dots[4]) - len(peer_dots)) <= 1
    assert a[2] < dots[0] and dots[2] < seven[0]
    # The dots run up to the peer's last one; the "7" ends at the right edge.
    assert dots[2] == pytest.approx(peer_dots[-1][2], abs=dot)
    assert seven[2] == pytest.approx(595.28 - 36, abs=0.5)
    peer_x = {w: x0 for x0, *_, w in peer}
    for x0, *_, w in (b for b in ours if b is not dots):
        assert x0 == pytest.approx(peer_x[w], abs=0.5), w


MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"


@pytest.mark.skipif(not pathlib.Path(MONO).exists(), reason="DejaVu Sans Mono is needed")
@pytest.mark.parametrize("size,line_height", [(7, 7), (8, 8), (13, 13), (16, 16), (21, 21), (8, 7), (10, 13), (12, 12)])
def test_lines_with_inline_markup_are_their_line_height_tall(tmp_path, size, line_height):
    def doc(line):
        return (f"<style>@font-face {{ font-family: M; src: url({MONO}) }} @page {{ size: 200px 400px; margin: 0 }}"
                f"body {{ margin: 20px 0; font: {size}px/{line_height}px M }} .a::after {{ content: 'b' }}</style>" + line * 4)

    def bottoms(line):
        return [b[3] for b in words(render(doc(line), font_files=[MONO]), tmp_path)]

    plain = bottoms("<div>ab</div>")
    pitch = line_height * 0.75
    assert [b - a for a, b in zip(plain, plain[1:])] == pytest.approx([pitch] * 3, abs=0.01)
    # Text plus a span or generated content sits exactly where the same text set alone does.
    for line in ("<div>a<span>b</span></div>", "<div class=a>a</div>"):
        assert bottoms(line) == pytest.approx(plain, abs=0.01), line
    weasyprint = pytest.importorskip("weasyprint")
    peer = [b[3] for b in words(weasyprint.HTML(string=doc("<div>a<span>b</span></div>")).write_pdf(), tmp_path)]
    assert [b - a for a, b in zip(peer, peer[1:])] == pytest.approx([pitch] * 3, abs=0.01)


@needs_system_fonts
def test_characters_no_font_has_are_named_once_on_standard_error(capfd):
    engine = _miraloten._dispatch(None, "PdfEngine.new", options())
    # Characters of the last private-use plane: no font package covers them (the first plane's
    # U+E000 is covered by some, TeX Gyre's among them).
    for html in ("<meta charset=utf-8><p>a\U0010fff0b \U0010fff1 \U0010fff0 Русский</p><p>\U0010fff0</p>",
                 "<meta charset=utf-8><p>Русский ελληνικά</p>"):
        _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, "", None])
    lines = [line for line in capfd.readouterr().err.splitlines() if "no font has" in line]
    # Private-use characters are named once, for the render that has them; Cyrillic and
    # Greek are shown in a system font and the second render reports nothing.
    assert lines == ["[miraloten][fonts] doc 0: no font has U+10FFF0 U+10FFF1"]
