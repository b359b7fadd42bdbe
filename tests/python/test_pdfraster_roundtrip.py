"""The engine's own PDFs drawn back: the whole documents of the render
acceptance tests through render_pdf, then
PdfEngine.render_finalized_pdf_image_pages, against render_image_pages of the
same HTML (every page >= 35 dB). Stamped and composed output of two of them,
whose embedded fonts are two subsets of one family, likewise against the
composite of the two documents' page images, through both page-image
operations."""
import io

import numpy as np
import pikepdf
import pytest
from PIL import Image

from test_render_acceptance import DOCUMENTS, assets_dir, dispatch, make_engine  # noqa: F401 (assets_dir: a fixture)

MIN_PSNR = 35.0
DPI = {"article": 96, "report": 96, "bidi": 96, "long": 36}  # the long one has 200 pages
DY = -400.0  # points: the overlay sits below the template's text


@pytest.fixture(scope="module")
def engine(assets_dir):
    return make_engine(assets_dir)


@pytest.fixture(scope="module")
def pdfs(engine, tmp_path_factory):
    folder = tmp_path_factory.mktemp("pdf")
    paths = {}
    for name in ("article", "bidi"):
        paths[name] = folder / f"{name}.pdf"
        paths[name].write_bytes(dispatch(engine, "PdfEngine.render_pdf", [*DOCUMENTS[name](), None]))
    return paths


def rgb(png):
    image = Image.open(io.BytesIO(png) if isinstance(png, bytes) else png)
    if image.mode in ("RGBA", "LA", "P"):
        back = Image.new("RGBA", image.size, (255, 255, 255, 255))
        back.alpha_composite(image.convert("RGBA"))
        image = back
    return np.asarray(image.convert("RGB"), dtype=np.float64)


def psnr(a, b):
    assert a.shape == b.shape
    mse = float(np.mean((a - b) ** 2))
    return 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)


def reference_pages(engine, name, dpi):
    return [rgb(p) for p in dispatch(engine, "PdfEngine.render_image_pages", [*DOCUMENTS[name](), dpi])]


@pytest.mark.parametrize("name", list(DOCUMENTS))
def test_rendered_documents_draw_back_as_their_page_images(engine, tmp_path, name):
    dpi = DPI[name]
    path = tmp_path / f"{name}.pdf"
    path.write_bytes(dispatch(engine, "PdfEngine.render_pdf", [*DOCUMENTS[name](), None]))
    ours = dispatch(engine, "PdfEngine.render_finalized_pdf_image_pages", [str(path), dpi])
    reference = reference_pages(engine, name, dpi)
    assert len(ours) == len(reference)
    low = [(n, round(v, 1)) for n, v in enumerate((psnr(rgb(a), b) for a, b in zip(ours, reference)), start=1)
           if v < MIN_PSNR]
    assert not low, low


def expected_composite(engine, template, overlay, dpi, dy):
    """The overlay document's first page moved down by -dy points, painted over
    the template document's first page wherever it drew anything."""
    back = reference_pages(engine, template, dpi)[0]
    front = reference_pages(engine, overlay, dpi)[0]
    shift = round(-dy * dpi / 72)
    moved = np.full_like(front, 255)
    moved[shift:] = front[:front.shape[0] - shift]
    return np.where((moved != 255).any(axis=2, keepdims=True), moved, back)


def both_operations(engine, path, folder, dpi):
    """The page images in memory, checked equal to those written to a folder."""
    pages = dispatch(engine, "PdfEngine.render_finalized_pdf_image_pages", [str(path), dpi])
    written = dispatch(engine, "PdfEngine.render_finalized_pdf_image_pages_to_dir", [str(path), str(folder), dpi, "rt"])
    assert written == [str(folder / f"rt_page{n}.png") for n in range(1, len(pages) + 1)]
    assert [open(p, "rb").read() for p in written] == pages
    return pages


@pytest.mark.parametrize("operation", ["stamp", "compose"])
def test_stamped_and_composed_output_draws_as_the_composite(engine, pdfs, tmp_path, operation):
    dpi = 96
    out = tmp_path / f"{operation}.pdf"
    if operation == "stamp":
        result = dispatch(None, "finalize_stamp_pdf", [str(pdfs["article"]), str(pdfs["bidi"]), str(out), None, 0.0, DY])
    else:
        result = dispatch(None, "finalize_compose_pdf", [[("a", str(pdfs["article"]))], [("a", 0, 0, 0.0, DY)],
                                                          str(pdfs["bidi"]), str(out), None])
    assert result["ok"] and result["pages_written"] == 1
    # Two subsets of one family, each with its own program: drawing the
    # overlay's glyph ids from the template's program would lose its glyphs.
    with pikepdf.open(out) as pdf:
        programs = {}
        for obj in pdf.objects:
            if isinstance(obj, pikepdf.Dictionary) and obj.get("/Type") == "/FontDescriptor" and "/FontFile2" in obj:
                programs[str(obj.FontName)] = obj.FontFile2.read_bytes()
        families = {name.split("+", 1)[1] for name in programs}
        assert len(programs) == 2 and len(families) == 1 and len(set(programs.values())) == 2, list(programs)
    [page] = both_operations(engine, out, tmp_path / "pages", dpi)
    value = psnr(rgb(page), expected_composite(engine, "article", "bidi", dpi, DY))
    assert value >= MIN_PSNR, value
