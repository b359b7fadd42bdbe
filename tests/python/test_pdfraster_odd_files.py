"""Page images of existing PDFs with forms other writers produce, through
`_dispatch` against MuPDF: rotated text after upright text, a MediaBox stored
as a reference, a shading that cannot be drawn among drawable pages, and
Flate data followed by bytes after its final block."""
import glob
import io
import shutil
import subprocess
import zlib
from pathlib import Path

import numpy as np
import pikepdf
import pytest
from PIL import Image

import _miraloten
from engine_support import options

pytestmark = pytest.mark.skipif(not shutil.which("mutool"), reason="mutool is needed")

PREVIEW_FONTS = Path(__file__).resolve().parents[2] / "src" / "font" / "faces" / "preview_fonts"
DPI = 72


def made_pdf(contents, box=(0, 0, 300, 200), box_as_reference=False, shadings=None):
    pdf = pikepdf.new()
    font = pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1, BaseFont=pikepdf.Name.Helvetica,
                              Encoding=pikepdf.Name.WinAnsiEncoding)
    media_box = pdf.make_indirect(pikepdf.Array(list(box))) if box_as_reference else list(box)
    shadings = {k: pdf.make_indirect(make(pdf)) for k, make in (shadings or {}).items()}
    for content in contents:
        stream = content(pdf) if callable(content) else pikepdf.Stream(pdf, content)
        resources = pikepdf.Dictionary(Font=pikepdf.Dictionary(F1=font))
        if shadings:
            resources.Shading = pikepdf.Dictionary(shadings)
        pdf.pages.append(pikepdf.Page(pikepdf.Dictionary(Type=pikepdf.Name.Page, MediaBox=media_box,
                                                         Resources=resources, Contents=stream)))
    out = io.BytesIO()
    pdf.save(out)
    return out.getvalue()


def ours(path):
    engine = _miraloten._dispatch(None, "PdfEngine.new", options())
    pngs = _miraloten._dispatch(engine, "PdfEngine.render_finalized_pdf_image_pages", [str(path), DPI])
    return [np.asarray(Image.open(io.BytesIO(p)).convert("L"), dtype=np.float64) for p in pngs]


def mupdf(path):
    out = path.parent / (path.stem + "-mupdf")
    out.mkdir()
    subprocess.run(["mutool", "draw", "-q", "-r", str(DPI), "-o", str(out / "%d.png"), str(path)], check=True,
                   capture_output=True)
    files = sorted(glob.glob(str(out / "*.png")), key=lambda f: int(Path(f).stem))
    return [np.asarray(Image.open(f).convert("L"), dtype=np.float64) for f in files]


def ink_box(a):
    ys, xs = np.nonzero(a < 128)
    return (xs.min(), ys.min(), xs.max(), ys.max()) if len(xs) else None


def psnr(a, b):
    assert a.shape == b.shape
    mse = float(np.mean((a - b) ** 2))
    return 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)


def test_rotated_text_after_upright_text_keeps_its_size(tmp_path, monkeypatch):
    # As cairo writes chart labels: size 1 in Tf, the size in the text matrix.
    monkeypatch.setenv("MIRALOTEN_FONT_DIR", str(PREVIEW_FONTS))
    path = tmp_path / "labels.pdf"
    path.write_bytes(made_pdf([b"BT /F1 1 Tf 12 0 0 12 60 150 Tm (Upright label) Tj "
                               b"0 12 -12 0 40 20 Tm (Rotated axis label) Tj ET"]))
    (mine,), (theirs,) = ours(path), mupdf(path)
    # The rotated label alone (left of the upright one), within two pixels
    # of MuPDF's: the faces differ, the size and place do not.
    got, want = ink_box(mine[:, :50]), ink_box(theirs[:, :50])
    assert got is not None and np.abs(np.subtract(got, want)).max() <= 2, (got, want)


def test_media_box_stored_as_a_reference(tmp_path):
    path = tmp_path / "shared-box.pdf"
    path.write_bytes(made_pdf([b"0 0 1 rg 10 10 100 50 re f"] * 2, box=(0, 0, 200, 100), box_as_reference=True))
    mine, theirs = ours(path), mupdf(path)
    assert [a.shape for a in mine] == [b.shape for b in theirs] == [(100, 200)] * 2
    assert all(psnr(a, b) > 30 for a, b in zip(mine, theirs))


def test_a_shading_that_cannot_be_drawn_is_skipped_with_a_warning(tmp_path, capfd):
    # A free-form mesh (type 4, one triangle on the left) the rasteriser
    # does not draw; the rest of its page and the other pages are drawn.
    def mesh(pdf):
        s = pikepdf.Stream(pdf, bytes([0, 10, 10, 255, 0, 0, 0, 90, 10, 255, 0, 0, 0, 50, 190, 255, 0, 0]))
        s.ShadingType, s.ColorSpace = 4, pikepdf.Name.DeviceRGB
        s.BitsPerCoordinate, s.BitsPerComponent, s.BitsPerFlag = 8, 8, 8
        s.Decode = [0, 255, 0, 255, 0, 1, 0, 1, 0, 1]
        return s

    path = tmp_path / "mesh.pdf"
    path.write_bytes(made_pdf([b"0 1 0 rg 20 20 60 60 re f",
                               b"q /Sh0 sh Q 0 0 1 rg 150 20 60 60 re f"], shadings={"/Sh0": mesh}))
    mine, theirs = ours(path), mupdf(path)
    assert len(mine) == 2
    err = capfd.readouterr().err
    assert "page 2: shading /Sh0 (" in err and "skipped" in err and "ShadingType 4" in err, err
    assert psnr(mine[0], theirs[0]) > 30
    # Right of the mesh, the page is MuPDF's; the mesh is left out.
    assert psnr(mine[1][:, 120:], theirs[1][:, 120:]) > 30
    assert ink_box(theirs[1][:, :100]) is not None and mine[1][:, :100].min() == 255


@pytest.mark.parametrize("tail", [b"\r\n\r\n", b"\n\x00\x00 junk after the checksum"])
def test_flate_content_with_bytes_after_its_final_block(tmp_path, tail):
    content = b"1 0 0 rg 20 20 100 60 re f 0 0 1 rg 150 100 60 60 re f"

    def stream(pdf):
        s = pikepdf.Stream(pdf, zlib.compress(content) + tail)
        s.Filter = pikepdf.Name.FlateDecode
        return s

    path = tmp_path / "tail.pdf"
    path.write_bytes(made_pdf([stream]))
    (mine,), (theirs,) = ours(path), mupdf(path)
    assert psnr(mine, theirs) > 30
