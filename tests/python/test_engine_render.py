"""Rendering HTML to PDF through the engine: single renders in memory and to
a file, hash files, debug summaries, serial and parallel batches, and the
interpreter lock released while a render works. PDFs are checked with qpdf,
pdftotext, pdfinfo and pypdf, hashes with hashlib."""
import hashlib
import json
import os
import re
import subprocess
import sys
import threading

import pypdf
import pytest

import _miraloten
from engine_support import options
from test_boundary_support import BUSY

dispatch = _miraloten._dispatch

ARTICLE = """<!doctype html><html lang="en"><head><title>Ignored title</title>
<style>p { color: red }</style><script>var x = "not text";</script></head>
<body><h1>Field notes</h1><p>The first   paragraph
spans two lines of source.</p>
<ul><li>alpha item</li><li>beta <b>bold</b> item</li></ul>
<h2>Second heading</h2><p>Closing words&amp;more.</p></body></html>"""
# The list's discs are drawn shapes, not text.
ARTICLE_WORDS = ("Field notes The first paragraph spans two lines of source. alpha item beta bold item "
                 "Second heading Closing words&more.").split()


def engine(**given):
    return dispatch(None, "PdfEngine.new", options(**given))


def run(*args, stdin=None):
    return subprocess.run(args, capture_output=True, text=True, check=True, input=stdin).stdout


def pdf_text(path):
    return run("pdftotext", "-layout", str(path), "-")


def page_count(pdf_bytes_or_path):
    source = pdf_bytes_or_path
    if isinstance(source, bytes):
        import io
        source = io.BytesIO(source)
    return len(pypdf.PdfReader(source).pages)


def many_pages(n_paragraphs, tag="p"):
    body = "".join(f"<{tag}>Paragraph number {i} of the long report.</{tag}>" for i in range(n_paragraphs))
    return f"<html><body><h1>Report</h1>{body}</body></html>"


def test_render_pdf_is_a_valid_pdf_with_the_text_in_order(tmp_path):
    pdf = dispatch(engine(), "PdfEngine.render_pdf", [ARTICLE, "", None])
    path = tmp_path / "article.pdf"
    path.write_bytes(pdf)
    check = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    assert pdf_text(path).split() == ARTICLE_WORDS


def test_hash_file_is_the_sha256_of_the_output_and_replaces_an_old_one(tmp_path):
    e = engine()
    hash_path = tmp_path / "out.sha256"
    hash_path.write_text("stale content that is longer than a digest" * 4)
    pdf = dispatch(e, "PdfEngine.render_pdf", [ARTICLE, "", str(hash_path)])
    digest = hash_path.read_bytes()
    assert digest == hashlib.sha256(pdf).hexdigest().encode()
    assert len(digest) == 64
    # The file render hashes the file it wrote.
    out = tmp_path / "out.pdf"
    file_hash = tmp_path / "file.sha256"
    written = dispatch(e, "PdfEngine.render_pdf_to_file", [ARTICLE, "", str(out), str(file_hash)])
    assert written == out.stat().st_size
    assert out.read_bytes() == pdf
    assert file_hash.read_text() == hashlib.sha256(out.read_bytes()).hexdigest()
    # An unwritable hash path fails the render.
    with pytest.raises(ValueError, match="^failed to write deterministic hash file: "):
        dispatch(e, "PdfEngine.render_pdf", [ARTICLE, "", str(tmp_path / "missing" / "h")])


def test_file_render_into_a_missing_directory_is_an_io_error(tmp_path):
    with pytest.raises(ValueError, match="^io error: No such file or directory$"):
        dispatch(engine(), "PdfEngine.render_pdf_to_file", [ARTICLE, "", str(tmp_path / "no" / "x.pdf"), None])


def test_pages_follow_css_page_size_and_the_text_is_complete():
    # Many pages of paragraphs (Helvetica's widths: about 22 a page); @page size and margins shape the pages.
    html = many_pages(200 * 8)
    css = "@page { size: 300pt 400pt; margin: 36pt }"
    pdf = dispatch(engine(), "PdfEngine.render_pdf", [html, css, None])
    reader = pypdf.PdfReader(__import__("io").BytesIO(pdf))
    box = reader.pages[0].mediabox
    assert (float(box.width), float(box.height)) == (300, 400)
    text = run("pdftotext", "-", "-", stdin=None) if False else None
    import tempfile
    with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
        f.write(pdf)
        f.flush()
        text = pdf_text(f.name)
    numbers = [int(n) for n in re.findall(r"Paragraph number (\d+) ", text)]
    assert numbers == list(range(200 * 8))
    assert len(reader.pages) > 60


def test_renders_are_byte_identical_across_runs_and_thread_counts(tmp_path):
    # The parallel batches compress pages on workers while the calling thread
    # writes: in memory and in a file they give the serial batch's bytes,
    # for any thread count. Enough pages of an embedded font that the
    # writer's queue fills and drains across documents.
    script = (
        "import sys, hashlib, pathlib; sys.path.insert(0, sys.argv[1]); import _miraloten;"
        "from engine_support import options;"
        "e = _miraloten._dispatch(None, 'PdfEngine.new', options(font_files=[sys.argv[3]]));"
        "css = 'body { font-family: \"DejaVu Sans\" }';"
        f"docs = [{ARTICLE!r}, {many_pages(120)!r}, {many_pages(3, 'li')!r}] * 4;"
        "serial = _miraloten._dispatch(e, 'PdfEngine.render_pdf_batch', [docs, css, None]);"
        "a = _miraloten._dispatch(e, 'PdfEngine.render_pdf_batch_parallel', [docs, css, None]);"
        "out = pathlib.Path(sys.argv[2]) / 'batch.pdf';"
        "_miraloten._dispatch(e, 'PdfEngine.render_pdf_batch_to_file_parallel', [docs, css, str(out), None]);"
        "f = out.read_bytes();"
        "_miraloten._dispatch(e, 'PdfEngine.render_pdf_batch_to_file_parallel_with_page_data',"
        " [docs, css, str(out), None]);"
        "g = out.read_bytes();"
        "b = _miraloten._dispatch(e, 'PdfEngine.render_pdf', [docs[1], '', None]);"
        "print(a == serial, f == serial, g == serial, hashlib.sha256(a + b).hexdigest())"
    )
    here = os.path.dirname(__file__)
    font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    digests = set()
    for threads in ["1", "2", "8", "8"]:
        env = dict(os.environ, MIRALOTEN_THREADS=threads, PYTHONPATH=os.pathsep.join(sys.path))
        digests.add(subprocess.run([sys.executable, "-c", script, here, str(tmp_path), font], env=env,
                                   capture_output=True, text=True, check=True).stdout)
    assert len(digests) == 1
    assert digests.pop().startswith("True True True ")


def test_parallel_batch_errors_keep_input_order_for_any_thread_count():
    # The parallel batch in memory writes each document as soon as it and all
    # before it are done, yet fails as the serial batch does: the lowest-
    # indexed render failure though a later one fails first, a render failure
    # before a page size the merge refuses, then that page size.
    script = (
        "import sys; sys.path.insert(0, sys.argv[1]); import _miraloten;"
        "from engine_support import options;"
        "e = _miraloten._dispatch(None, 'PdfEngine.new', options());"
        "late = lambda k: f\"<div style='page: flat; line-height: {k}pt'>late</div>\";"
        "css = '@page flat { margin: 500pt 36pt }';"
        "doc = lambda n: '<p>' + 'word ' * n + '</p>';"
        "small = '<html><head><style>@page { size: 300pt 400pt }</style></head><body><p>x</p></body></html>';"
        "cases = [[doc(50), doc(30000) + late(15), doc(50), late(16), doc(50)],"
        " [doc(50), small, doc(50), doc(50), late(17), doc(50)],"
        " [doc(50), doc(50), small, doc(50)]];"
        "out = []\n"
        "for docs in cases:\n"
        "    for op in ('PdfEngine.render_pdf_batch', 'PdfEngine.render_pdf_batch_parallel'):\n"
        "        try: _miraloten._dispatch(e, op, [docs, css, None]); out.append('ok')\n"
        "        except ValueError as x: out.append(str(x))\n"
        "print(repr(out))"
    )
    here = os.path.dirname(__file__)
    results = set()
    for threads in ["1", "2", "6"]:
        env = dict(os.environ, MIRALOTEN_THREADS=threads, PYTHONPATH=os.pathsep.join(sys.path))
        results.add(subprocess.run([sys.executable, "-c", script, here], env=env, capture_output=True, text=True,
                                   check=True).stdout)
    assert len(results) == 1
    out = eval(results.pop())
    assert out[0::2] == out[1::2]
    assert [re.search(r"x(\d+)pt frame", m).group(1) for m in out[0:4:2]] == ["15", "17"]
    assert out[4] == "documents have inconsistent page sizes"


def test_parallel_batch_in_memory_lets_written_documents_go():
    # Each document's pages go once written into the merged PDF: the peak
    # grows with the PDF, not with the documents laid out (holding all 160
    # grows it by some 45 MiB).
    script = (
        "import resource, sys; sys.path.insert(0, sys.argv[1]); import _miraloten;"
        "from engine_support import options;"
        "e = _miraloten._dispatch(None, 'PdfEngine.new', options());"
        "doc = lambda d: '<html><body>' + ''.join(f'<p>Paragraph {i} of document {d}: the quick brown fox'"
        " ' jumps over the lazy dog.</p>' for i in range(300)) + '</body></html>';"
        "docs = [doc(d) for d in range(int(sys.argv[2]))];"
        "_miraloten._dispatch(e, 'PdfEngine.render_pdf_batch_parallel', [docs[:4], '', None]);"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss;"
        "_miraloten._dispatch(e, 'PdfEngine.render_pdf_batch_parallel', [docs, '', None]);"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)"
    )
    env = dict(os.environ, MIRALOTEN_THREADS="4", PYTHONPATH=os.pathsep.join(sys.path))
    growth = [int(subprocess.run([sys.executable, "-c", script, os.path.dirname(__file__), str(n)], env=env,
                                 capture_output=True, text=True, check=True).stdout) for n in (8, 160)]
    assert growth[1] - growth[0] < 12 << 10


def test_batches_agree_in_memory_and_in_files(tmp_path):
    e = engine()
    docs = [ARTICLE, many_pages(60), "<p>short</p>", many_pages(5, "li")]
    serial = dispatch(e, "PdfEngine.render_pdf_batch", [docs, "", None])
    assert dispatch(e, "PdfEngine.render_pdf_batch_parallel", [docs, "", None]) == serial
    assert dispatch(e, "PdfEngine.render_pdf_batch_with_css", [[(d, "") for d in docs], None]) == serial
    singles = sum(page_count(dispatch(e, "PdfEngine.render_pdf", [d, "", None])) for d in docs)
    assert page_count(serial) == singles
    files = {}
    for name, args in [
        ("PdfEngine.render_pdf_batch_to_file", [docs, ""]),
        ("PdfEngine.render_pdf_batch_to_file_parallel", [docs, ""]),
    ]:
        out = tmp_path / (name + ".pdf")
        written = dispatch(e, name, args + [str(out), None])
        assert written == out.stat().st_size
        files[name] = out.read_bytes()
    out = tmp_path / "pairs.pdf"
    dispatch(e, "PdfEngine.render_pdf_batch_with_css_to_file", [[(d, "") for d in docs], str(out), None])
    files["pairs"] = out.read_bytes()
    # Streamed batches keep documents apart in the writer: equal to each other
    # and with the same pages and text as the merged batch.
    assert len(set(files.values())) == 1
    streamed = tmp_path / "streamed.pdf"
    streamed.write_bytes(files["pairs"])
    merged = tmp_path / "merged.pdf"
    merged.write_bytes(serial)
    assert pdf_text(streamed) == pdf_text(merged)
    subprocess.run(["qpdf", "--check", str(streamed)], check=True, capture_output=True)


@pytest.mark.parametrize("name, args, message", [
    ("PdfEngine.render_pdf_batch", [[], "", None], "no documents provided to merge"),
    ("PdfEngine.render_pdf_batch_parallel", [[], "", None], "no documents provided to merge"),
    ("PdfEngine.render_pdf_batch_with_css", [[], None], "no documents provided to merge"),
    ("PdfEngine.render_pdf_batch_with_css",
     [[("<p>a</p>", "@page { size: 300pt 400pt }"), ("<p>b</p>", "@page { size: 300.001pt 400pt }")], None],
     "documents have inconsistent page sizes"),
])
def test_batch_errors(name, args, message):
    with pytest.raises(ValueError) as e:
        dispatch(engine(), name, args)
    assert str(e.value) == message


def test_streamed_batch_with_a_larger_page_fails(tmp_path):
    pairs = [("<p>a</p>", "@page { size: 300pt 400pt }"), ("<p>b</p>", "@page { size: 300.02pt 400pt }"),
             ("<p>c</p>", "@page { size: 300pt 400pt }")]
    out = tmp_path / "x.pdf"
    with pytest.raises(ValueError) as e:
        dispatch(engine(), "PdfEngine.render_pdf_batch_with_css_to_file", [pairs, str(out), None])
    assert str(e.value) == "io error: mixed page sizes are not supported in a single PDF stream"
    # Within 0.01 pt the stream takes the page.
    pairs[1] = ("<p>b</p>", "@page { size: 300.005pt 400pt }")
    dispatch(engine(), "PdfEngine.render_pdf_batch_with_css_to_file", [pairs, str(out), None])
    assert page_count(str(out)) == 3


def test_debug_summaries_close_the_renders(tmp_path):
    log = tmp_path / "jit.log"
    e = engine(jit_log_enabled=True, jit_log_path=str(log))
    dispatch(e, "PdfEngine.render_pdf", [ARTICLE, "", None])
    dispatch(e, "PdfEngine.render_pdf_batch", [[ARTICLE], "", None])
    dispatch(e, "PdfEngine.render_pdf_to_file", [ARTICLE, "", str(tmp_path / "a.pdf"), None])
    dispatch(e, "PdfEngine.render_pdf_batch_parallel", [[ARTICLE], "", None])
    summaries = [json.loads(line) for line in log.read_text().splitlines() if '"debug.summary"' in line]
    assert [s["context"] for s in summaries] == ["render_to_buffer", "render_many_to_buffer", "render_to_writer"]
    for s in summaries:
        assert list(s) == ["type", "context", "counts"]
        assert list(s["counts"]) == sorted(s["counts"])


def test_python_runs_while_a_render_works_and_a_second_caller_is_busy():
    e = engine()
    html = many_pages(4000)
    started = threading.Event()
    ticks = []
    result = {}

    def render():
        started.set()
        result["pdf"] = dispatch(e, "PdfEngine.render_pdf", [html, "", None])

    worker = threading.Thread(target=render)
    worker.start()
    started.wait()
    busy = None
    while worker.is_alive():
        ticks.append(1)
        try:
            dispatch(e, "PdfEngine.get_document_title", [])
        except RuntimeError as err:
            busy = str(err)
    worker.join()
    assert result["pdf"].startswith(b"%PDF-")
    assert len(ticks) > 1
    assert busy == BUSY


def _mean_difference(a, b):
    from PIL import Image, ImageChops, ImageStat
    # pdftoppm rounds the pixel size up, the engine to nearest: compare the
    # common area anchored at the bottom-left, the origin of page space
    # (the sizes differ by one pixel at most).
    assert abs(a.size[0] - b.size[0]) <= 1 and abs(a.size[1] - b.size[1]) <= 1
    w, h = min(a.size[0], b.size[0]), min(a.size[1], b.size[1])
    a = a.convert("RGB").crop((0, a.size[1] - h, w, a.size[1]))
    b = b.convert("RGB").crop((0, b.size[1] - h, w, b.size[1]))
    return sum(ImageStat.Stat(ImageChops.difference(a, b)).mean) / 3


def test_page_images_match_pdftoppm_of_the_same_pdf(tmp_path):
    import io
    from PIL import Image
    # Standard-14 text is not embedded: poppler draws it with its substitute
    # faces and their own advances, so lines drift apart glyph by glyph and a
    # page of text differs by some 3/255 in the mean. The bound allows that;
    # a misplaced or missing line costs far more.
    e = engine()
    html = ARTICLE.replace("</body>", "<p>" + " ".join(["filler words"] * 150) + "</p>" * 1 + "</body>")
    pdf = tmp_path / "doc.pdf"
    pdf.write_bytes(dispatch(e, "PdfEngine.render_pdf", [html, "", None]))
    images = dispatch(e, "PdfEngine.render_image_pages", [html, "", 150])
    assert images == dispatch(e, "PdfEngine.render_image_pages", [html, "", 0])
    run("pdftoppm", "-r", "150", "-png", str(pdf), str(tmp_path / "ref"))
    refs = sorted(tmp_path.glob("ref-*.png"))
    assert len(refs) == len(images) == page_count(str(pdf))
    for png, ref in zip(images, refs):
        ours = Image.open(io.BytesIO(png))
        assert ours.mode == "RGBA"
        assert _mean_difference(ours, Image.open(ref)) < 4
    # The finalized-PDF form reads the file back through the PDF rasteriser.
    finalized = dispatch(e, "PdfEngine.render_finalized_pdf_image_pages", [str(pdf), 150])
    assert len(finalized) == len(images)
    for png, ref in zip(finalized, refs):
        assert _mean_difference(Image.open(io.BytesIO(png)), Image.open(ref)) < 4


@pytest.mark.parametrize("stem, first", [(None, "render_page1.png"), ("   ", "render_page1.png"),
                                         (" a ", " a _page1.png"), ("doc", "doc_page1.png")])
def test_page_images_to_dir_names(tmp_path, stem, first):
    e = engine()
    directory = tmp_path / "made" / "here"
    paths = dispatch(e, "PdfEngine.render_image_pages_to_dir", ["<p>one</p>", "", str(directory), 40, stem])
    assert paths == [os.path.join(str(directory), first)]
    assert (directory / first).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    pdf = tmp_path / "x.pdf"
    pdf.write_bytes(dispatch(e, "PdfEngine.render_pdf", ["<p>one</p>", "", None]))
    again = dispatch(e, "PdfEngine.render_finalized_pdf_image_pages_to_dir", [str(pdf), str(directory), 40, stem])
    assert again == paths


def test_page_image_errors(tmp_path):
    e = engine()
    with pytest.raises(ValueError, match="^io error: "):
        dispatch(e, "PdfEngine.render_finalized_pdf_image_pages", [str(tmp_path / "missing.pdf"), 72])
    blocker = tmp_path / "file"
    blocker.write_text("")
    with pytest.raises(ValueError, match="^io error: "):
        dispatch(e, "PdfEngine.render_image_pages_to_dir", ["<p>x</p>", "", str(blocker / "sub"), 40, None])


def test_asset_info_and_bundle_assets_info(tmp_path):
    import pathlib
    from fontTools.ttLib import TTFont
    dejavu = pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
    css = tmp_path / "a.css"
    css.write_text("p { color: red }")
    empty = tmp_path / "empty.bin"
    empty.write_bytes(b"")
    pdf = tmp_path / "one.pdf"
    pdf.write_bytes(dispatch(engine(), "PdfEngine.render_pdf", ["<p>one</p>", "", None]))
    bundle = dispatch(None, "AssetBundle.new", [])

    def add(path, kind, trusted=False):
        return dispatch(bundle, "AssetBundle.add_file", [str(path), kind, None, trusted, False])

    infos = [dispatch(add(css, "css"), "Asset.info", []), dispatch(add(empty, "other", True), "Asset.info", []),
             dispatch(add(pdf, "pdf"), "Asset.info", []), dispatch(add(dejavu, "font"), "Asset.info", [])]
    assert [list(i)[:5] for i in infos[:2]] == [["name", "kind", "bytes", "trusted", "source"]] * 2
    assert infos[0] == {"name": "a.css", "kind": "css", "bytes": 16, "trusted": False, "source": str(css)}
    assert (infos[1]["bytes"], infos[1]["trusted"]) == (0, True)
    p = infos[2]
    assert (p["pdf_version"], p["page_count"], p["encrypted"]) == ("1.7", 1, False)
    assert (p["composition_supported"], p["composition_issues"]) == (True, [])
    assert list(p["profile"])[0] == "claims" and list(p["profile"])[-1] == "seed_blockers"
    family = TTFont(str(dejavu))["name"].getDebugName(4)
    assert infos[3]["font"].replace(" ", "").lower().startswith(family.replace(" ", "").lower()[:10])
    assert dispatch(bundle, "AssetBundle.assets_info", []) == infos
