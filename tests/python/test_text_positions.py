"""Word positions of paragraphs, list items and table cells against
WeasyPrint's, both engines given the same DejaVu and Liberation faces; and
lines of inline markup that break inside a word. Rendered through
PdfEngine.render_pdf and read back with `pdftotext -bbox`."""
import difflib
import html as htmllib
import re
import subprocess

import pytest

import _miraloten
from engine_support import options
from text_positions import DEJAVU, DOCUMENTS, FONT_FILES, family, page

pytestmark = pytest.mark.skipif(not (DEJAVU / "DejaVuSans.ttf").exists(), reason="DejaVu fonts are needed")
WORD = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>')
MARKERS = {"\u2022", "\u25e6", "\u25aa"}  # bullets WeasyPrint writes as text, ours draws as shapes


def words(pdf, tmp_path):
    path = tmp_path / "out.pdf"
    path.write_bytes(pdf)
    xml = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, text=True, check=True).stdout
    out = []
    for page_number, chunk in enumerate(xml.split("<page ")[1:]):
        for a, b, c, d, w in WORD.findall(chunk):
            if htmllib.unescape(w) not in MARKERS:
                out.append((page_number, float(a), float(b), float(c), float(d), htmllib.unescape(w)))
    return out


def render(doc):
    engine = _miraloten._dispatch(None, "PdfEngine.new", options(font_files=FONT_FILES))
    return _miraloten._dispatch(engine, "PdfEngine.render_pdf", [doc, "", None])


def overlapping(boxes):
    """Pairs of words drawn over each other: their boxes share more than 0.5 pt
    across and the middle thirds of their heights meet (the boxes of lines in
    a face with a tall ascent and descent overlap their neighbours')."""
    def band(b):
        third = (b[4] - b[2]) / 3
        return b[2] + third, b[4] - third
    return [(a[5], b[5]) for i, a in enumerate(boxes) for b in boxes[i + 1:]
            if a[0] == b[0] and min(a[3], b[3]) - max(a[1], b[1]) > 0.5
            and min(band(a)[1], band(b)[1]) > max(band(a)[0], band(b)[0])]


def lines(boxes):
    """The words of each line, top to bottom, left to right."""
    by_line = {}
    for box in boxes:
        by_line.setdefault((box[0], round(box[2], 1)), []).append(box)
    return [[b[5] for b in sorted(by_line[k], key=lambda b: b[1])] for k in sorted(by_line)]


@pytest.mark.parametrize("word", ["bbbbbbbbb-ccccccccc", "\u4e2d\u6587" * 10 + "\u3002\u4e2d\u6587"])
@pytest.mark.parametrize("markup", ["<b>b</b>", "<span>b</span>"])
def test_a_word_that_breaks_inside_continues_on_the_next_line_of_inline_markup(tmp_path, word, markup):
    weasyprint = pytest.importorskip("weasyprint")
    doc = page(family("DejaVu Sans"), f"<div style='width: 130px'>aaaa {markup} {word}</div><p>END</p>")
    ours, peer = words(render(doc), tmp_path), words(weasyprint.HTML(string=doc).write_pdf(), tmp_path)
    assert not overlapping(ours)
    if word.isascii():
        assert lines(ours) == lines(peer) == [["aaaa", "b"], ["bbbbbbbbb-"], ["ccccccccc"], ["END"]]
        for a, b in zip(ours, peer):
            assert (a[1], a[2]) == pytest.approx((b[1], b[2]), abs=0.5), a[5]
    else:
        # Every line but the last is full: the text broke between characters.
        assert len(lines(ours)) >= 4
        assert max(b[3] for b in ours) <= 36 + 97.5 + 0.5


def test_a_word_wrapped_where_overflow_wrap_lets_it_hangs_below_its_line(tmp_path):
    url = "https://example.com/a/very/long/path/that/does/not/fit"
    doc = page(family("DejaVu Sans"), f"<div style='width: 130px; overflow-wrap: anywhere'>aaaa <b>b</b> {url}</div>")
    ours = words(render(doc), tmp_path)
    assert not overlapping(ours) and len(lines(ours)) >= 4
    assert "".join(b[5] for b in ours[2:]) == url


def paired(ours, peer):
    matcher = difflib.SequenceMatcher(a=[w[5] for w in ours], b=[w[5] for w in peer], autojunk=False)
    return [(ours[m.a + k], peer[m.b + k]) for m in matcher.get_matching_blocks() for k in range(m.size)]


# Lines of one style in whole CSS pixels (20px) so that both engines stack
# them alike: `line-height: normal` is at least 1.2 em here and sits on the
# CSS pixel grid, where WeasyPrint takes the font's ascent plus descent.
@pytest.mark.parametrize("name", ["paragraphs-sans", "paragraphs-lib-serif", "paragraphs-lib-mono",
                                  "paragraphs-markup", "paragraphs-justify", "divs", "list-items",
                                  "list-nested", "table-cells"])
def test_words_stand_where_weasyprint_puts_them(tmp_path, name):
    weasyprint = pytest.importorskip("weasyprint")
    ours = words(render(DOCUMENTS[name]), tmp_path)
    peer = words(weasyprint.HTML(string=DOCUMENTS[name]).write_pdf(), tmp_path)
    assert [w[5] for w in ours] == [w[5] for w in peer] or sorted(w[5] for w in ours) == sorted(w[5] for w in peer)
    pairs = paired(ours, peer)
    assert len(pairs) == len(ours)
    for (a, b), (c, d) in zip(pairs, pairs[1:]):
        # The same words share a line (a line that breaks elsewhere shows here).
        assert (abs(a[2] - c[2]) < 1) == (abs(b[2] - d[2]) < 1), (a[5], c[5])
    for a, b in pairs:
        assert a[0] == b[0] and a[1] == pytest.approx(b[1], abs=0.5), a[5]
        # Baselines sit on the CSS pixel grid: up to a pixel from WeasyPrint's.
        assert a[2] == pytest.approx(b[2], abs=0.75), a[5]


def test_list_margins_collapse_with_their_neighbours(tmp_path):
    weasyprint = pytest.importorskip("weasyprint")
    doc = page(family("DejaVu Sans"), "<p>A</p><ul><li>B</li></ul><ol><li>C</li></ol><div><ul><li>D</li></ul></div><p>E</p>")
    ours = words(render(doc), tmp_path)
    peer = [w for w in words(weasyprint.HTML(string=doc).write_pdf(), tmp_path) if w[5] != "1."]
    ours = [w for w in ours if w[5] != "1."]
    assert [w[5] for w in ours] == [w[5] for w in peer] == list("ABCDE")
    for a, b in zip(ours, peer):
        assert a[2] == pytest.approx(b[2], abs=0.5), a[5]


def peer_words(doc, tmp_path):
    weasyprint = pytest.importorskip("weasyprint")
    return words(weasyprint.HTML(string=doc).write_pdf(), tmp_path)


@pytest.mark.parametrize("tag", ["pre", "div"])
def test_preformatted_text_wraps_where_white_space_lets_it(tmp_path, tag):
    # pre-wrap keeps the spaces and wraps inside the page; pre never wraps.
    def doc(ws):
        return page(family("DejaVu Sans"), f"<{tag} style='white-space: {ws}; margin: 0; font-family: DejaVu Sans Mono'>"
                    + "word " * 30 + f"</{tag}><p>END</p>")
    ours, peer = words(render(doc("pre-wrap")), tmp_path), peer_words(doc("pre-wrap"), tmp_path)
    assert lines(ours) == lines(peer) and len(lines(ours)) == 4
    for a, b in zip(ours, peer):
        assert (a[1], a[2]) == pytest.approx((b[1], b[2]), abs=0.5), a[5]
    assert [len(line) for line in lines(words(render(doc("break-spaces")), tmp_path))] == [14, 14, 2, 1]
    assert [len(line) for line in lines(words(render(doc("pre")), tmp_path))][1:] == [1]


def test_an_overlong_word_after_its_hyphen_breaks_inside_the_page(tmp_path):
    token = "sha512-" + "AbCdEfGh" * 20
    styles = ("overflow-wrap: anywhere", "word-break: break-all", "overflow-wrap: anywhere; text-indent: 40px")
    doc = page(family("DejaVu Sans"), "".join(f"<p style='{s}'>{token}</p>" for s in styles))
    ours, peer = words(render(doc), tmp_path), peer_words(doc, tmp_path)
    assert max(w[3] for w in ours) <= 595 - 36 + 0.5
    assert [w[5] for w in ours if w[5] == "sha512-"] == ["sha512-"] * 3
    assert "".join(w[5] for w in ours) == token * 3
    # The first paragraph breaks where WeasyPrint breaks it.
    assert lines(ours)[:4] == lines(peer)[:4] and lines(ours)[0] == ["sha512-"]
    for a, b in zip(ours[:4], peer[:4]):
        assert (a[1], a[2]) == pytest.approx((b[1], b[2]), abs=0.5), a[5]


def test_inline_padding_adds_to_the_text_under_border_box_sizing(tmp_path):
    css = ("* { box-sizing: border-box } code { font-family: 'DejaVu Sans'; padding: 0 10px; "
           "border: 1px solid #999; background: #eee }")
    doc = page(family("DejaVu Sans", extra=css),
               "<p>A: the <code>value</code> is shown.</p><p>B: the <code><span>value</span></code> is shown.</p>"
               "<p>C: the <span style='padding: 0 10px; border: 1px solid #999'>value</span> is shown.</p>")
    ours, peer = words(render(doc), tmp_path), peer_words(doc, tmp_path)
    assert lines(ours) == lines(peer) == [[p, "the", "value", "is", "shown."] for p in ("A:", "B:", "C:")]
    for a, b in zip(ours, peer):
        assert a[1] == pytest.approx(b[1], abs=0.5), a[5]


def test_inline_list_items_share_their_line(tmp_path):
    body = "".join(f"<ul style='padding: 0'><li style='display: {d}'>One</li> <li style='display: {d}'>Two</li>\n"
                   f"<li style='display: {d}'><b>Three</b></li></ul>" for d in ("inline", "inline-block"))
    doc = page(family("DejaVu Sans"), body + "<ol style='padding: 0'><li style='display: inline'>Five</li></ol>")
    ours, peer = words(render(doc), tmp_path), peer_words(doc, tmp_path)
    assert lines(ours) == lines(peer) == [["One", "Two", "Three"]] * 2 + [["Five"]]
    for a, b in zip(ours, peer):
        assert (a[1], a[2]) == pytest.approx((b[1], b[2]), abs=0.75), a[5]


def test_scripting_fallbacks_draw_nothing(tmp_path):
    doc = ("<p>before</p><noscript><p>Enable <b>JS</b></p></noscript><noembed>x<i>y</i></noembed>"
           "<p>one <noscript>z</noscript>two</p><noframes>f</noframes><p>after</p>")
    assert [w[5] for w in words(render(doc), tmp_path)] == ["before", "one", "two", "after"]


def test_white_space_between_inline_children_of_a_block_is_one_space(tmp_path):
    # A block holding only inline elements: the white space between two of
    # them is a space of their line ("<b>Total:</b> <i>9.50</i>"); none
    # between flex items, none beside a block.
    body = ("<div><span>One</span> <span>Two</span></div>"
            "<div><b>Total:</b>\n  <i>9.50</i></div>"
            "<div><a href='#a'>Left</a> <!-- c --> <a href='#b'>Right</a></div>"
            "<div><span>Kept</span> <script>x</script> <span style='display: none'>X</span> <span>apart</span></div>"
            "<div><span>Joined</span><span>word</span></div>"
            "<div style='display: flex'><span>Flex</span> <span>items</span></div>"
            "<div><span>Around</span> <div>block</div> <span>it</span></div>"
            "<table><tr><td><b>Cell</b> <i>text</i></td></tr></table>")
    doc = page(family("DejaVu Sans"), body)
    ours, peer = words(render(doc), tmp_path), peer_words(doc, tmp_path)
    assert lines(ours) == lines(peer) == [["One", "Two"], ["Total:", "9.50"], ["Left", "Right"], ["Kept", "apart"],
                                          ["Joinedword"], ["Flexitems"], ["Around"], ["block"], ["it"],
                                          ["Cell", "text"]]
    for a, b in zip(ours, peer):
        assert a[1] == pytest.approx(b[1], abs=0.75), a[5]


def test_kept_line_breaks_between_inline_elements_start_new_lines(tmp_path):
    # A line break that white-space keeps, in a text beside inline elements:
    # the words after it start the next line at its start (they were drawn
    # on the same line, or on the next one where the text began).
    body = ("<div style='white-space: pre'>one\n<u>two</u></div>"
            "<div style='white-space: pre'><u>zero</u>one\n  two</div>"
            "<div style='white-space: pre-line'><u>zero</u> one \n  two</div>"
            "<div style='white-space: pre-wrap'><b>one\n</b><i>two</i></div>")
    doc = page(family("DejaVu Sans"), body)
    ours, peer = words(render(doc), tmp_path), peer_words(doc, tmp_path)
    assert lines(ours) == lines(peer) == [["one"], ["two"], ["zeroone"], ["two"], ["zero", "one"], ["two"],
                                          ["one"], ["two"]]
    for a, b in zip(ours, peer):
        assert a[1] == pytest.approx(b[1], abs=0.75), a[5]


def test_a_word_that_markup_cuts_goes_to_the_next_line_whole(tmp_path):
    # No line ends inside "bbbb<b>cccc</b>dddd", "<b>Note</b>:" or
    # "$<i>9.50</i>" (it ended between the items); after a hyphen it may.
    body = "".join(f"<div style='width: {w}pt'>{t}</div>" for w, t in (
        (100, "aaaa bbbb<b>cccc</b>dddd"), (60, "aaaaaaa <b>Note</b>: text"), (60, "Price is $<i>9.50</i>"),
        (40, "aa bb-<b>cc</b>")))
    doc = page(family("DejaVu Sans"), body)
    ours, peer = words(render(doc), tmp_path), peer_words(doc, tmp_path)
    assert lines(ours) == lines(peer) == [["aaaa"], ["bbbbccccdddd"], ["aaaaaaa"], ["Note:"], ["text"],
                                          ["Price", "is"], ["$9.50"], ["aa", "bb-"], ["cc"]]
    for a, b in zip(ours, peer):
        assert a[1] == pytest.approx(b[1], abs=0.75), a[5]


def test_a_line_break_beside_blocks_ends_its_line_without_an_empty_one(tmp_path):
    # A <br> in the text after a block ends that text's line: no empty line
    # after it (there was one); a <br> alone between blocks is an empty line.
    body = ("<div><div>one</div>two<br>three</div>"
            "<table><tr><td><p>four</p>five<span>six<br></span>seven</td></tr></table>"
            "<div><div>eight</div><br><div>nine</div></div>")
    doc = page(family("DejaVu Sans"), body)
    ours, peer = words(render(doc), tmp_path), peer_words(doc, tmp_path)
    assert lines(ours) == lines(peer) == [["one"], ["two"], ["three"], ["four"], ["fivesix"], ["seven"], ["eight"],
                                          ["nine"]]
    tops = lambda boxes: [b[2] for b in sorted(boxes, key=lambda b: b[2])]
    for a, b, c, d in zip(tops(ours), tops(ours)[1:], tops(peer), tops(peer)[1:]):
        assert b - a == pytest.approx(d - c, abs=1.0)
