"""Page images of existing PDFs against pdftoppm and MuPDF at 150 DPI.

The corpus: the committed first pages of two PDF manuals of Debian's
documentation packages (tests/data/pdf-corpus, the same on every machine),
and a page made here with pikepdf (paths, colours, an image, an axial
shading, a dashed stroke under a scaling CTM). Each file is copied by pikepdf into the page model the
rasteriser draws (CropBox = MediaBox, no Rotate) with BT ... ET cut from the
page content, since text of existing files is not drawn yet; all three
renderers draw that copy. Per page, in RGB, against each oracle: PSNR >= 30
dB (26 with raster images) and at most 1% of pixels off by more than 64.
Pages where the oracles disagree as much with each other are listed, not
judged.
"""
import io
import re
import shutil
import zlib

import numpy as np
import pikepdf
import pytest

from pdf_corpus import load_rgb, page_model_pages, render_oracles, render_ours, shipped_docs

DPI = 150
MAX_PAGES = 4

pytestmark = pytest.mark.skipif(
    not (shutil.which("pdftoppm") and shutil.which("mutool")), reason="pdftoppm and mutool are needed"
)

TEXT_BLOCK = re.compile(rb"(?<![A-Za-z0-9_])BT(?![A-Za-z0-9_]).*?(?<![A-Za-z0-9_])ET(?![A-Za-z0-9_])", re.S)


def made_page():
    pdf = pikepdf.new()
    pixels = bytes((x * 16) % 256 if c == 0 else (y * 16) % 256 if c == 1 else 128
                   for y in range(16) for x in range(16) for c in range(3))
    image = pikepdf.Stream(pdf, zlib.compress(pixels), Type=pikepdf.Name.XObject, Subtype=pikepdf.Name.Image,
                           Width=16, Height=16, BitsPerComponent=8, ColorSpace=pikepdf.Name.DeviceRGB,
                           Filter=pikepdf.Name.FlateDecode)
    shading = pikepdf.Dictionary(ShadingType=2, ColorSpace=pikepdf.Name.DeviceRGB, Coords=[100, 0, 500, 0],
                                 Extend=[True, True],
                                 Function=pikepdf.Dictionary(FunctionType=2, Domain=[0, 1], C0=[1, 0, 0],
                                                             C1=[0, 0, 1], N=1))
    content = (b"q 0.9 0.6 0.1 rg 50 600 200 120 re f Q "
               b"q 0 0 0.5 RG 6 w 1 J 300 600 m 400 720 l 500 600 l S Q "
               # A dashed stroke under a scaling CTM, as Ghostscript writes them: 4 pt wide.
               b"q 0.1 0 0 0.1 0 0 cm 0 0.5 0 RG 40 w [80 40] 0 d 600 600 m 5500 600 l S Q "
               b"q 0 0 0 0.5 k 80 420 m 80 520 180 520 180 420 c h f Q "
               b"q 100 100 400 200 re W n /Sh sh Q "
               b"q 200 0 0 200 330 360 cm /Im Do Q")
    page = pikepdf.Page(pikepdf.Dictionary(
        Type=pikepdf.Name.Page, MediaBox=[0, 0, 612, 792],
        Resources=pikepdf.Dictionary(XObject=pikepdf.Dictionary(Im=image),
                                     Shading=pikepdf.Dictionary(Sh=shading)),
        Contents=pikepdf.Stream(pdf, content)))
    pdf.pages.append(page)
    out = io.BytesIO()
    pdf.save(out)
    return ("made-here.pdf", out.getvalue())


def page_model_copy(data, path):
    """The first pages in the rasteriser's page model, without text blocks."""
    def cut_text(out, page):
        content = page.obj.get("/Contents")
        raw = b""
        if isinstance(content, pikepdf.Array):
            raw = b"\n".join(c.read_bytes() for c in content)
        elif content is not None:
            raw = content.read_bytes()
        page.obj.Contents = pikepdf.Stream(out, TEXT_BLOCK.sub(b" ", raw))
        xobjects = page.obj.get("/Resources", {}).get("/XObject", {})
        return any(x.get("/Subtype") == "/Image" for x in xobjects.values()) or b"BI" in raw

    return page_model_pages(data, path, MAX_PAGES, cut_text)


def load(path):
    return load_rgb(path, np.int16)


def compare(a, b):
    """PSNR in dB and the share of pixels off by more than 64 in a channel."""
    if a.shape != b.shape:
        h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
        a, b = a[:h, :w], b[:h, :w]
    diff = np.abs(a - b)
    mse = float(np.mean(diff.astype(np.float64) ** 2))
    psnr = 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)
    return psnr, float(np.mean(diff.max(axis=2) > 64))


def corpus():
    return shipped_docs() + [made_page()]


@pytest.mark.parametrize("name,data", corpus(), ids=lambda v: v if isinstance(v, str) else "")
def test_pages_match_pdftoppm_and_mupdf(hooks, tmp_path, name, data):
    copy = tmp_path / "copy.pdf"
    has_images = page_model_copy(data, copy)
    ours = tmp_path / "ours"
    ours.mkdir()
    count, error = render_ours(hooks, copy, ours, DPI)
    assert count == len(has_images), error.value.decode()
    poppler = render_oracles(copy, tmp_path, DPI)
    failures, listed = [], []
    for i in range(count):
        mine = load(ours / f"page-{i + 1}.png")
        pop, mu = load(poppler[i]), load(tmp_path / f"mupdf-{i + 1}.png")
        floor = 26 if has_images[i] else 30
        between = compare(pop, mu)
        if between[0] < floor or between[1] > 0.01:
            listed.append((i + 1, between))
            continue
        for oracle, other in (("pdftoppm", pop), ("mutool", mu)):
            psnr, off = compare(mine, other)
            if psnr < floor or off > 0.01:
                failures.append(f"{name} page {i + 1} vs {oracle}: {psnr:.1f} dB, {off:.2%} off")
    if listed:
        print(f"{name}: oracles disagree on pages {listed}")
    assert not failures, "\n".join(failures)
