"""PdfEngine.render_finalized_pdf_image_pages_to_dir writes each page as it is
made, yet what a caller sees is that of writing them all at the end: the same
bytes as the in-memory operation under {stem}_page{n}.png, and nothing (no
folder, no file, no temporary) when a late page fails."""
import os

import pikepdf
import pytest

from engine_support import options
import _miraloten

TOO_LARGE = [0, 0, 20000, 20000]  # points: refused by the rasteriser at 72 DPI, after interpretation


def dispatch(*args):
    return _miraloten._dispatch(*args)


@pytest.fixture(scope="module")
def engine():
    return dispatch(None, "PdfEngine.new", options())


def make_pdf(path, boxes):
    pdf = pikepdf.new()
    for i, box in enumerate(boxes):
        page = pdf.add_blank_page(page_size=(100, 100))
        page.MediaBox = pikepdf.Array(box)
        page.Contents = pdf.make_stream(b"%d 0 0 rg 0 0 %d 50 re f" % (i % 2, 20 + 10 * i))
    pdf.save(path)
    return str(path)


def test_pages_land_under_final_names_with_the_in_memory_bytes(engine, tmp_path):
    pdf = make_pdf(tmp_path / "sizes.pdf", [[0, 0, 100, 100], [0, 0, 120, 80], [0, 0, 60, 90]])
    out = tmp_path / "made" / "here"
    out.mkdir(parents=True)
    (out / "doc_page1.png").write_bytes(b"older run")
    (out / "doc_page9.png").write_bytes(b"longer older run")
    paths = dispatch(engine, "PdfEngine.render_finalized_pdf_image_pages_to_dir", [pdf, str(out), 72, "doc"])
    assert paths == [str(out / f"doc_page{n}.png") for n in (1, 2, 3)]
    assert [open(p, "rb").read() for p in paths] == dispatch(engine, "PdfEngine.render_finalized_pdf_image_pages",
                                                             [pdf, 72])
    assert sorted(os.listdir(out)) == ["doc_page1.png", "doc_page2.png", "doc_page3.png", "doc_page9.png"]
    assert (out / "doc_page9.png").read_bytes() == b"longer older run"


@pytest.mark.parametrize("existing", [False, True])
def test_a_late_page_failure_leaves_no_trace(engine, tmp_path, existing):
    pdf = make_pdf(tmp_path / "late.pdf", [[0, 0, 100, 100], [0, 0, 100, 100], TOO_LARGE])
    out = tmp_path / "out" / "sub"
    if existing:
        out.mkdir(parents=True)
        (out / "render_page1.png").write_bytes(b"keep")
    with pytest.raises(ValueError, match="^invalid configuration: png encode failed: PNG dimensions exceed"):
        dispatch(engine, "PdfEngine.render_finalized_pdf_image_pages_to_dir", [pdf, str(out), 72, None])
    if existing:
        assert os.listdir(out) == ["render_page1.png"]
        assert (out / "render_page1.png").read_bytes() == b"keep"
    else:
        assert os.listdir(tmp_path) == ["late.pdf"]


def test_a_write_failure_leaves_nothing_under_a_final_name(engine, tmp_path):
    pdf = make_pdf(tmp_path / "three.pdf", [[0, 0, 100, 100]] * 3)
    out = tmp_path / "out"
    (out / "render_page2.png").mkdir(parents=True)
    with pytest.raises(ValueError, match="^io error: Is a directory$"):
        dispatch(engine, "PdfEngine.render_finalized_pdf_image_pages_to_dir", [pdf, str(out), 72, None])
    assert sorted(os.listdir(out)) == ["render_page2.png"]
