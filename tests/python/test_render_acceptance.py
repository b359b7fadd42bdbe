"""Whole documents through render_pdf, checked with independent tools: qpdf
--check, pdftotext (words in order), pdffonts (embedded subsets), pypdf
(page counts) and pdftoppm (page images). Every document also renders
byte-identically over runs and thread counts, and its batches agree with
the serial batch."""
import os
import re
import subprocess
import sys

import pypdf
import pytest
from PIL import Image

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
HERE = os.path.dirname(__file__)
# Bidirectional controls pdftotext puts around right-to-left lines.
BIDI_MARKS = dict.fromkeys(map(ord, "\u202a\u202b\u202c\u202d\u202e\u200e\u200f"))


def article():
    items = "".join(f"<li>point {w}</li>" for w in ("alpha", "beta", "gamma"))
    steps = "".join(f"<li>step {w}</li>" for w in ("one", "two"))
    html = (f"<html><head><title>Article</title><style>h1 {{ color: #224 }}</style></head><body>"
            f"<h1>Styled article</h1><p>An opening paragraph with <b>bold</b> and <i>italic</i> words.</p>"
            f"<h2>Lists</h2><ul>{items}</ul><ol>{steps}</ol>"
            f'<h2>Images</h2><p><img src="chart.png" alt="chart"> <img src="photo.jpg" alt="photo"></p>'
            f"<p>Closing words.</p></body></html>")
    css = 'body { font-family: "DejaVu Sans"; font-size: 11pt } h2 { color: #446 }'
    return html, css


def report():
    css = ("@page { size: A4; margin: 60pt 50pt; @top-center { content: element(header) }"
           ' @bottom-right { content: "Page " counter(page) " of " counter(pages) } }'
           ".header { position: running(header) } * { margin: 0; padding: 0 }"
           " body { font: 11pt/14pt Helvetica } h1 { font-size: 18pt; line-height: 24pt }")
    body = '<div class="header">Quarterly report</div>'
    for s in range(1, 13):
        body += f"<h1>Section {s}</h1>" + "".join(f"<p>Section {s} row {i} in the report body.</p>" for i in range(48))
    return f"<html><body>{body}</body></html>", css


def bidi():
    css = 'body { font-family: "DejaVu Sans"; font-size: 14pt }'
    html = ('<html><body><p dir="rtl">\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645</p>'
            '<p dir="rtl">\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd</p><p>Hello world</p></body></html>')
    return html, css


def long_document():
    css = "* { margin: 0; padding: 0 } body { font: 10pt/12pt Helvetica } h2 { font-size: 14pt; line-height: 16pt }"
    parts = []
    for s in range(1, 466):
        parts.append(f"<h2>Part {s}</h2><p>Paragraph of part {s} says a few plain words.</p>"
                     f"<ul><li>item {s}a</li><li>item {s}b</li></ul>"
                     + "".join(f"<p>Filler line {k} in part {s} ends here.</p>" for k in range(23)))
    return "<html><body>" + "".join(parts) + "</body></html>", css


DOCUMENTS = {"article": article, "report": report, "bidi": bidi, "long": long_document}


@pytest.fixture(scope="module")
def assets_dir(tmp_path_factory):
    d = tmp_path_factory.mktemp("assets")
    Image.new("RGB", (40, 30), (200, 40, 40)).save(d / "chart.png")
    Image.new("RGB", (40, 30), (40, 120, 200)).save(d / "photo.jpg", quality=90)
    return d


def make_engine(assets_dir):
    e = dispatch(None, "PdfEngine.new", options(font_files=[DEJAVU]))
    bundle = dispatch(None, "AssetBundle.new", [])
    for name, kind in [("chart.png", "image"), ("photo.jpg", "image")]:
        dispatch(bundle, "AssetBundle.add_file", [str(assets_dir / name), kind, None, False, False])
    dispatch(e, "PdfEngine.register_bundle", [bundle])
    return e


@pytest.fixture(scope="module")
def rendered(assets_dir, tmp_path_factory):
    """Each document rendered once, written to a file."""
    e = make_engine(assets_dir)
    out = tmp_path_factory.mktemp("pdf")
    result = {}
    for name, make in DOCUMENTS.items():
        html, css = make()
        path = out / f"{name}.pdf"
        path.write_bytes(dispatch(e, "PdfEngine.render_pdf", [html, css, None]))
        result[name] = path
    return result


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def words_of_html(html):
    """The words of the body text: tags dropped, the head left out."""
    body = html.split("<body>", 1)[1]
    return re.sub(r"<[^>]*>", " ", body).split()


def pdf_words(path):
    # List markers are the renderer's own text.
    return [w for w in run("pdftotext", str(path), "-").translate(BIDI_MARKS).split()
            if w != "\u2022" and not re.fullmatch(r"\d+\.", w)]


@pytest.mark.parametrize("name", list(DOCUMENTS))
def test_pdf_is_clean_and_holds_the_text(rendered, name):
    path = rendered[name]
    check = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    html, _ = DOCUMENTS[name]()
    expected = words_of_html(html)
    if name == "report":
        # The running header is drawn in the page margin, the page numbers too.
        # The running header and the page numbers are the margin's text.
        margin = ("Page", "of", "Quarterly", "report")
        assert [w for w in pdf_words(path) if w not in margin and not w.isdigit()] == [
            w for w in expected if w not in margin and not w.isdigit()]
    else:
        assert pdf_words(path) == expected
    fonts = run("pdffonts", str(path)).splitlines()[2:]
    for line in fonts:
        cols = line.split()
        if cols[0] in ("Helvetica", "Helvetica-Bold", "Helvetica-Oblique"):
            continue  # the standard fonts are not embedded
        assert re.fullmatch(r"[A-Z]{6}\+.*", cols[0]), line
        assert line.split()[-5:-3] == ["yes", "yes"], line


def test_report_pages_and_numbers(rendered):
    path = rendered["report"]
    pages = run("pdftotext", "-layout", str(path), "-").split("\f")[:-1]
    assert len(pages) == 12
    assert "Page 3 of 12" in pages[2]
    assert all(f"Page {n} of 12" in text for n, text in enumerate(pages, start=1))


def test_report_running_header_on_every_page(rendered):
    pages = run("pdftotext", "-layout", str(rendered["report"]), "-").split("\f")[:-1]
    assert all(text.lstrip().startswith("Quarterly report") for text in pages)


def test_article_images(rendered):
    listing = run("pdfimages", "-list", str(rendered["article"])).splitlines()[2:]
    assert len(listing) == 2


def test_bidi_lines_in_logical_order_and_arabic_joined(rendered):
    import uharfbuzz as hb
    html, _ = bidi()
    lines = [l.translate(BIDI_MARKS).strip() for l in run("pdftotext", str(rendered["bidi"]), "-").splitlines()]
    paragraphs = [re.sub(r"<[^>]*>", "", p) for p in re.findall(r"<p[^>]*>.*?</p>", html)]
    assert [l for l in lines if l] == paragraphs
    # The drawn Arabic glyphs are the joined forms HarfBuzz picks.
    face = hb.Face(open(DEJAVU, "rb").read())
    font = hb.Font(face)
    buf = hb.Buffer()
    buf.add_str(paragraphs[0])
    buf.guess_segment_properties()
    hb.shape(font, buf)
    shaped = {g.codepoint for g in buf.glyph_infos}
    isolated = set()
    for ch in paragraphs[0].replace(" ", ""):
        b = hb.Buffer()
        b.add_str(ch)
        b.guess_segment_properties()
        hb.shape(font, b)
        isolated.add(b.glyph_infos[0].codepoint)
    assert shaped != isolated  # joining changed the forms
    used = _used_glyph_ids(rendered["bidi"])
    assert shaped <= used


def _used_glyph_ids(path):
    """Glyph ids drawn with the embedded DejaVu font (Identity-H codes mapped
    through the CIDToGIDMap when there is one)."""
    import pikepdf
    pdf = pikepdf.open(path)
    ids = set()
    page = pdf.pages[0]
    fonts = page.Resources.Font
    for operands, op in pikepdf.parse_content_stream(page):
        if op == pikepdf.Operator("Tf"):
            current = fonts[operands[0]]
        elif op in (pikepdf.Operator("Tj"), pikepdf.Operator("TJ")):
            if str(current.Subtype) != "/Type0":
                continue
            descendant = current.DescendantFonts[0]
            gid_map = descendant.get("/CIDToGIDMap")
            table = gid_map.read_bytes() if isinstance(gid_map, pikepdf.Stream) else None
            chunks = operands[0] if op == pikepdf.Operator("TJ") else [operands[0]]
            for chunk in chunks:
                if not isinstance(chunk, pikepdf.String):
                    continue
                data = bytes(chunk)
                for k in range(0, len(data) - 1, 2):
                    cid = data[k] << 8 | data[k + 1]
                    ids.add(table[2 * cid] << 8 | table[2 * cid + 1] if table else cid)
    return ids


def test_long_document_pages_and_text(rendered):
    path = rendered["long"]
    assert len(pypdf.PdfReader(str(path)).pages) == 200
    html, _ = long_document()
    assert pdf_words(path) == words_of_html(html)


def test_byte_identical_over_runs_threads_and_batches(assets_dir, tmp_path):
    script = (
        "import sys, hashlib, pathlib; sys.path.insert(0, sys.argv[1]); import test_render_acceptance as t;"
        "e = t.make_engine(pathlib.Path(sys.argv[2]));"
        "docs = [t.DOCUMENTS[n]() for n in t.DOCUMENTS];"
        "singles = [t.dispatch(e, 'PdfEngine.render_pdf', [h, c, None]) for h, c in docs];"
        "print(' '.join(hashlib.sha256(s).hexdigest() for s in singles))"
    )
    digests = set()
    for threads in ["1", "2", "8", "8"]:
        env = dict(os.environ, MIRALOTEN_THREADS=threads, PYTHONPATH=os.pathsep.join(sys.path))
        digests.add(subprocess.run([sys.executable, "-c", script, HERE, str(assets_dir)], env=env,
                                   capture_output=True, text=True, check=True).stdout)
    assert len(digests) == 1
    # Batches of the four documents with their own CSS: parallel and
    # streamed equal serial; one CSS for all through the pipeline.
    e = make_engine(assets_dir)
    pairs = [DOCUMENTS[n]() for n in DOCUMENTS]
    html_only = [h for h, _ in pairs]
    css = pairs[0][1]
    serial = dispatch(e, "PdfEngine.render_pdf_batch", [html_only, css, None])
    assert dispatch(e, "PdfEngine.render_pdf_batch_parallel", [html_only, css, None]) == serial
    files = []
    for name in ("PdfEngine.render_pdf_batch_to_file", "PdfEngine.render_pdf_batch_to_file_parallel"):
        out = tmp_path / f"{name}.pdf"
        dispatch(e, name, [html_only, css, str(out), None])
        files.append(out.read_bytes())
    assert files[0] == files[1]
    assert len(pypdf.PdfReader(str(tmp_path / "PdfEngine.render_pdf_batch_to_file.pdf")).pages) == len(
        pypdf.PdfReader(__import__("io").BytesIO(serial)).pages)


@pytest.mark.parametrize("name", ["article", "bidi"])
def test_page_images_match_pdftoppm(rendered, assets_dir, tmp_path, name):
    from test_engine_render import _mean_difference
    e = make_engine(assets_dir)
    html, css = DOCUMENTS[name]()
    pngs = dispatch(e, "PdfEngine.render_image_pages", [html, css, 150])
    run("pdftoppm", "-r", "150", "-png", "-f", "1", "-l", "1", str(rendered[name]), str(tmp_path / "ref"))
    ref = next(tmp_path.glob("ref*.png"))
    ours = tmp_path / "ours.png"
    ours.write_bytes(pngs[0])
    # Mean difference per channel in 0..255 levels: under 2 of 255.
    assert _mean_difference(Image.open(ours), Image.open(ref)) < 2


def test_wrapped_paragraph_lines_run_down_the_page(tmp_path):
    e = dispatch(None, "PdfEngine.new", options())
    long = "Words of a paragraph long enough to wrap onto further lines of the page. " * 6
    path = tmp_path / "wrap.pdf"
    path.write_bytes(dispatch(e, "PdfEngine.render_pdf", [f"<h1>Heading</h1><p>{long}</p><p>After.</p>", "", None]))
    boxes = [(float(a), float(b), w) for a, b, w in re.findall(
        r'<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)</word>',
        run("pdftotext", "-bbox", str(path), "-"))]
    heading_bottom = max(b for a, b, w in boxes if w == "Heading")
    assert all(a >= heading_bottom - 0.5 for a, b, w in boxes if w != "Heading")
    assert [w for a, b, w in sorted(boxes, key=lambda x: x[0])][-1] == "After."
