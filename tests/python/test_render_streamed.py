"""render_pdf_to_file and render_pdf write each page as it is laid out;
render_pdf_with_page_data holds the pages until layout ends. All must give
the same bytes, the same standard error and the same errors, whatever the
document asks of the page pass."""
import base64
import io
import re
import struct
import zlib

import pypdf
import pytest

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch


def held_render(e, html, css):
    """The bytes of the render that holds every page until layout ends."""
    return dispatch(e, "PdfEngine.render_pdf_with_page_data", [html, css])[0]
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


IMAGE = "data:image/png;base64," + base64.b64encode(png(40, 30, (200, 40, 90))).decode()


def paragraphs(n, start=0):
    return "".join(f"<p id='p{i}'>Paragraph {i} of the long report, with a few more words.</p>"
                   for i in range(start, start + n))


TABLE = ("<table border=1><thead><tr><th>Item</th><th>Count</th><th>Note</th></tr></thead><tbody>"
         + "".join(f"<tr><td>item {i}</td><td>{i * 7}</td><td>{'wide note ' * (i % 4)}</td></tr>"
                   for i in range(400)) + "</tbody></table>")
LISTS = "".join(f"<ol><li>first {i}<ul><li>nested a</li><li>nested <b>b</b></li></ul></li><li>second</li></ol>"
                for i in range(150))
IMAGES = "".join(f"<p>figure {i}</p><img src='{IMAGE}' width='{80 + i}'>" for i in range(60))
LINKS = ("<p><a href='#p180'>to the end</a> <a href='https://example.com/a'>out</a></p>" + paragraphs(200)
         + "<p><a href='#p3'>back</a></p>")
FALLBACK = paragraphs(60) + "<p>Ελληνικά кириллица ∑ ≠ → 中文</p>" + paragraphs(60, 60)
MISSING_IMAGE = paragraphs(90) + "<img src='no-such-image.png'>" + paragraphs(40, 90)
# A block wider than its page on a late page shrinks every page; a
# transformed block past a page's bottom is continued on the next page.
WIDE_LATE = paragraphs(150) + "<div style='width: 1400px; background: #ddd'>wide</div>" + paragraphs(20, 150)
TRANSFORMED = paragraphs(30) + "<div style='transform: translateY(600pt); height: 40pt; background: red'>x</div>" \
    + paragraphs(60, 30)
WIDE_FALLBACK = FALLBACK + "<div style='width: 1400px'>∑ ≠ → 中文 wide</div>"
ONE_PAGE = "<h1>Short</h1><p>One page only.</p>"
EMPTY = ""

DOCUMENTS = {
    "table": TABLE, "lists": LISTS, "images": IMAGES, "links": LINKS, "fallback": FALLBACK,
    "missing_image": MISSING_IMAGE, "wide_late": WIDE_LATE, "transformed": TRANSFORMED, "wide_fallback": WIDE_FALLBACK, "one_page": ONE_PAGE,
    "empty": EMPTY,
}
ENGINES = {
    "plain": {},
    "tagged": dict(pdf_profile="tagged", document_lang="en", document_title="T"),
    "fonts": dict(font_files=[DEJAVU]),
    "a5": dict(page_width=420.0, page_height=595.0),
}


@pytest.mark.parametrize("setup", ENGINES)
@pytest.mark.parametrize("name", DOCUMENTS)
def test_streamed_file_equals_the_held_render(name, setup, tmp_path, capfd):
    e = dispatch(None, "PdfEngine.new", options(**ENGINES[setup]))
    html = f"<html><body>{DOCUMENTS[name]}</body></html>"
    held = held_render(e, html, "")
    held_err = capfd.readouterr().err
    out = tmp_path / "out.pdf"
    written = dispatch(e, "PdfEngine.render_pdf_to_file", [html, "", str(out), None])
    assert capfd.readouterr().err == held_err
    assert out.read_bytes() == held
    assert written == len(held)
    assert dispatch(e, "PdfEngine.render_pdf", [html, "", None]) == held
    assert capfd.readouterr().err == held_err
    pypdf.PdfReader(io.BytesIO(held))


def test_a_long_document_streams_to_the_same_bytes_and_replaces_a_previous_file(tmp_path):
    e = dispatch(None, "PdfEngine.new", options())
    html = f"<html><body>{TABLE * 4}{LISTS}</body></html>"
    held = held_render(e, html, "")
    assert len(pypdf.PdfReader(io.BytesIO(held)).pages) > 40
    assert dispatch(e, "PdfEngine.render_pdf", [html, "", None]) == held
    out = tmp_path / "out.pdf"
    out.write_bytes(b"previous")
    dispatch(e, "PdfEngine.render_pdf_to_file", [html, "", str(out), None])
    assert out.read_bytes() == held


# pdfua1 needs every text font embedded: Helvetica, registered by nobody,
# fails the writer on the first page.
UA = dict(pdf_profile="pdfua1", document_lang="en", document_title="T")


@pytest.mark.parametrize("html, css, message", [
    # The writer fails on page one; layout fails on the last page (a named
    # page without room) and wins.
    (f"<html><body>{paragraphs(120)}<div style='page: flat'>late</div></body></html>",
     "@page flat { margin: 500pt 36pt }", "^flowable cannot fit on any page: "),
    # Only the writer fails: the first unresolved font of the whole document
    # in name order, though a later page brings it.
    (f"<html><body>{paragraphs(80)}<p style='font-family: Courier'>late</p></body></html>", "",
     "requires embedded fonts; unresolved font 'Courier'"),
    # The same with an image nothing finds on the first page: the standard
    # error too is that of the held render.
    (f"<html><body><img src='no-such-image.png'>{paragraphs(80)}<p style='font-family: Courier'>late</p>"
     "</body></html>", "", "requires embedded fonts; unresolved font 'Courier'"),
])
def test_errors_come_as_from_the_held_render(html, css, message, tmp_path, capfd):
    e = dispatch(None, "PdfEngine.new", options(**UA))
    with pytest.raises(ValueError) as held:
        held_render(e, html, css)
    held_err = capfd.readouterr().err
    with pytest.raises(ValueError) as to_bytes:
        dispatch(e, "PdfEngine.render_pdf", [html, css, None])
    assert capfd.readouterr().err == held_err
    assert str(to_bytes.value) == str(held.value)
    out = tmp_path / "out.pdf"
    out.write_bytes(b"previous")
    with pytest.raises(ValueError) as streamed:
        dispatch(e, "PdfEngine.render_pdf_to_file", [html, css, str(out), None])
    assert capfd.readouterr().err == held_err
    assert str(streamed.value) == str(held.value)
    assert re.search(message, str(held.value))
    assert out.read_bytes() == b"previous"
    assert [p.name for p in tmp_path.iterdir()] == ["out.pdf"]
