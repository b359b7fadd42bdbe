"""Footnote calls through render_pdf: the call mark sits raised and smaller
in the line, the body with its marker at the foot of the page. Word boxes
come from pdftotext -bbox."""
import re
import subprocess

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch
WORD = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>')


def words(html, tmp_path):
    e = dispatch(None, "PdfEngine.new", options())
    path = tmp_path / "doc.pdf"
    path.write_bytes(dispatch(e, "PdfEngine.render_pdf", [html, "", None]))
    subprocess.run(["qpdf", "--check", str(path)], check=True, capture_output=True)
    out = subprocess.run(["pdftotext", "-bbox", str(path), "-"], check=True, capture_output=True, text=True).stdout
    return [(m[4], *map(float, m[:4])) for m in WORD.findall(out)]


def test_call_is_raised_and_smaller_than_its_line(tmp_path):
    html = ("<style>.fn{float:footnote} p{font-size:20pt}</style>"
            "<p>Text<span class=fn>Note here</span> more words</p>")
    found = {w[0]: w[1:] for w in words(html, tmp_path)}
    _, text_top, _, text_bottom = found["Text"]
    _, call_top, _, call_bottom = found["1"]
    # Helvetica boxes span 0.925 em: the call is set at 0.8 of 20 pt and
    # drawn 0.38 em (7.6 pt) higher, so its bottom sits 7.6 pt + 0.2 em of
    # the size change above the line's.
    assert abs((call_bottom - call_top) - 0.925 * 16) < 0.05
    assert abs((text_bottom - call_bottom) - (7.6 + 0.207 * 4)) < 0.1
    assert call_top < text_top
    # The body starts with the marker at the foot of the page.
    body = [w for w in words(html, tmp_path) if w[2] > 700]
    assert [w[0] for w in body] == ["1.", "Note", "here"]


def test_call_with_its_own_content_is_not_raised(tmp_path):
    html = ("<style>.fn{float:footnote} .fn::footnote-call{content:'*'}</style>"
            "<p>Text<span class=fn>Note</span> more</p>")
    found = {w[0]: w[1:] for w in words(html, tmp_path)}
    # The call follows "Text" with no space: one word, on the line's baseline.
    assert found["Text*"][1::2] == found["more"][1::2]
    assert "1." in found
