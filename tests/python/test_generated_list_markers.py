"""List numbers in generated content through render_pdf: counter(list-item)
in ::before and ::marker content, and the marker of a ::before whose display
is list-item. pdftotext reads the PDF back."""
import subprocess

import pytest

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch


def text_of(html, tmp_path):
    e = dispatch(None, "PdfEngine.new", options())
    path = tmp_path / "doc.pdf"
    path.write_bytes(dispatch(e, "PdfEngine.render_pdf", [html, "", None]))
    subprocess.run(["qpdf", "--check", str(path)], check=True, capture_output=True)
    out = subprocess.run(["pdftotext", "-layout", str(path), "-"], check=True, capture_output=True, text=True).stdout
    return [" ".join(line.split()) for line in out.splitlines() if line.strip()]


CASES = [
    # The item's number in ::before content, with value= and reversed lists.
    ("ol{list-style:none} li::before{content:counter(list-item) '. '}",
     "<ol><li>a</li><li>b</li><li value=7>c</li></ol>", ["1. a", "2. b", "7. c"]),
    ("ol{list-style:none} li::before{content:counter(list-item, upper-roman) ') '}",
     "<ol reversed><li>a</li><li>b</li><li>c</li></ol>", ["III) a", "II) b", "I) c"]),
    # ::marker content replaces the number, outside and inside; an outside
    # marker ends where the item's text begins (no space of its own).
    ("li::marker{content:'(' counter(list-item) ')'}", "<ol start=4><li>a</li><li>b</li></ol>", ["(4)a", "(5)b"]),
    ("ol{list-style-position:inside} li::marker{content:'#' counter(list-item) ' '}",
     "<ol><li>a</li><li>b</li></ol>", ["#1 a", "#2 b"]),
    # A ::before of display list-item counts itself and gets its own marker.
    ("p::before{display:list-item;content:'x';list-style:lower-alpha inside}",
     "<p>one</p><p>two</p>", ["a. x", "one", "b. x", "two"]),
    ("p::before{display:list-item;content:'x';list-style:decimal inside;counter-increment:list-item 10}",
     "<p>one</p><p>two</p>", ["10. x", "one", "20. x", "two"]),
]


@pytest.mark.parametrize("css,body,lines", CASES)
def test_list_numbers_in_generated_content(tmp_path, css, body, lines):
    assert text_of(f"<html><head><style>{css}</style></head><body>{body}</body></html>", tmp_path) == lines


def test_list_item_pseudo_element_with_a_bullet_draws_it(tmp_path):
    import io
    from PIL import Image
    e = dispatch(None, "PdfEngine.new", options())
    html = ("<style>body{margin:0} p{margin:0 0 0 40pt;font-size:12pt}"
            "p::before{display:list-item;content:'x';list-style-type:square}</style><p>a</p>")
    page = Image.open(io.BytesIO(dispatch(e, "PdfEngine.render_image_pages", [html, "", 72])[0])).convert("L")
    # The page margin is 36 pt; the square hangs left of the content at 76 pt.
    dark = [x for x in range(40, 76) for y in range(36, 52) if page.getpixel((x, y)) < 100]
    assert dark and max(dark) < 76
    assert text_of(html, tmp_path) == ["x", "a"]
