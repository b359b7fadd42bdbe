"""target-counter() and target-text() in generated content: the page the
referenced element landed on (from the previous layout pass) and its text,
looked up by the fragment after the last "#" of the referring attribute."""
import subprocess

import pytest

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
CSS = ("@page { size: 300pt 200pt; margin: 20pt } body { font-family: 'DejaVu Sans'; font-size: 10pt }"
       " .p { break-before: page }")
# Links on page 1; "sec" starts page 3, "tail" page 4.
HTML = ("<p><a href='{href}'>see</a></p><p class='p'>two</p><h2 class='p' id='sec'>Section Three</h2>"
        "<p class='p' id='tail'>end</p>")


def first_page_text(tmp_path, href, css):
    engine = dispatch(None, "PdfEngine.new", options(font_files=[DEJAVU]))
    pdf = dispatch(engine, "PdfEngine.render_pdf", [HTML.format(href=href), CSS + css, None])
    path = tmp_path / "out.pdf"
    path.write_bytes(pdf)
    return subprocess.run(["pdftotext", "-l", "1", str(path), "-"], capture_output=True, text=True,
                          check=True).stdout.split("\n")[0]


@pytest.mark.parametrize("href, css, expected", [
    ("#sec", "a::after { content: ' p.' target-counter(attr(href), page) }", "see p.3"),
    ("#tail", "a::after { content: ' p.' target-counter(attr(href), page) }", "see p.4"),
    # The last "#" names the fragment.
    ("other.html#x#sec", "a::after { content: ' p.' target-counter(attr(href), page) }", "see p.3"),
    ("#sec", "a::after { content: ' p.' target-counter(attr(href), page, lower-roman) }", "see p.iii"),
    ("#sec", "a::after { content: ' p.' TARGET-COUNTER(attr(href), PAGE) }", "see p.3"),
    # Unknown or empty fragments, no "#", and counters other than page give 0.
    ("#nowhere", "a::after { content: ' p.' target-counter(attr(href), page) }", "see p.0"),
    ("#", "a::after { content: ' p.' target-counter(attr(href), page) }", "see p.0"),
    ("sec", "a::after { content: ' p.' target-counter(attr(href), page) }", "see p.0"),
    ("#sec", "a::after { content: ' p.' target-counter(attr(href), chapter) }", "see p.0"),
    ("#sec", "a::after { content: ' (' target-text(attr(href)) ')' }", "see (Section Three)"),
    ("page#x#sec", "a::after { content: ' (' target-text(attr(href)) ')' }", "see (Section Three)"),
    ("#nowhere", "a::after { content: ' (' target-text(attr(href)) ')' }", "see ()"),
])
def test_target_references(tmp_path, href, css, expected):
    assert first_page_text(tmp_path, href, css) == expected
