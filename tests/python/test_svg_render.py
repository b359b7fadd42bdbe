"""SVG in HTML through render_pdf: inline svg and SVG images drawn as vectors
match WeasyPrint's PDF of the same document page for page (both rasterised
by pdftoppm, compared as the SVG suite compares pictures), every PDF passes
qpdf --check, and drawings that need pixels become one PNG fallback that
pdfimages lists, only when the engine asks for fallbacks."""
import subprocess

import pytest
from PIL import Image

import _miraloten
import svg_suite
from engine_support import options

weasyprint = pytest.importorskip("weasyprint")

PAGE = "@page { size: 200px 200px; margin: 0 } body { margin: 0 }"


def html(body):
    return f"<html><head><style>{PAGE}</style></head><body>{body}</body></html>"


def render(body, tmp_path, name, **given):
    engine = _miraloten._dispatch(None, "PdfEngine.new", options(**given))
    pdf = _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html(body), "", None])
    path = tmp_path / f"{name}.pdf"
    path.write_bytes(pdf)
    subprocess.run(["qpdf", "--check", str(path)], capture_output=True, check=True)
    return path


def picture(path):
    subprocess.run(["pdftoppm", "-r", "96", "-png", "-singlefile", str(path), str(path.with_suffix(""))], check=True)
    return svg_suite.over_white(Image.open(path.with_suffix(".png")))


def weasyprint_picture(body, tmp_path, name):
    path = tmp_path / f"{name}-weasyprint.pdf"
    path.write_bytes(weasyprint.HTML(string=html(body)).write_pdf())
    return picture(path)


def image_list(path):
    lines = subprocess.run(["pdfimages", "-list", str(path)], capture_output=True, text=True, check=True).stdout
    return [line.split()[2:5] for line in lines.splitlines()[2:]]


VECTOR = {
    "shapes": "<svg width='200' height='200'><rect x='10' y='10' width='80' height='60' fill='#c00'/>"
              "<circle cx='140' cy='60' r='40' fill='green' stroke='navy' stroke-width='6'/>"
              "<path d='M20 120 L90 190 L160 120 Z' fill='none' stroke='#333' stroke-width='4'/></svg>",
    "view box": "<svg width='200' height='100' viewBox='0 0 40 20'><rect width='20' height='20' fill='blue'/>"
                "<rect x='20' width='20' height='20' fill='orange'/></svg>",
    "use": "<svg width='200' height='200'><defs><rect id='r' width='40' height='40' fill='teal'/></defs>"
           "<use href='#r' x='10' y='10'/><use href='#r' x='100' y='100'/></svg>",
    "round dots": "<svg width='200' height='200'><path d='M50 50 l0 0 M100 50 h0' stroke='black' stroke-width='20' "
                  "stroke-linecap='round'/></svg>",
    "image": "<img src=\"data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' width='150' "
             "height='150'><circle cx='75' cy='75' r='60' fill='purple'/></svg>\">",
}


@pytest.mark.parametrize("name", VECTOR)
def test_vector_drawings_match_weasyprint(tmp_path, name):
    body = VECTOR[name]
    path = render(body, tmp_path, "ours")
    assert image_list(path) == []
    ours, theirs = picture(path), weasyprint_picture(body, tmp_path, "theirs")
    assert ours.min() < 128, "nothing was drawn"
    assert svg_suite.passes(ours, theirs)


MARKERS = ("<svg width='200' height='200'><marker id='m' markerWidth='10' markerHeight='10' refX='5' refY='5' "
           "markerUnits='userSpaceOnUse'><rect width='10' height='10' fill='red'/></marker>"
           "<path d='M20 20 L180 20 L180 180' fill='none' stroke='black' stroke-width='4' marker-start='url(#m)' "
           "marker-mid='url(#m)' marker-end='url(#m)'/></svg>")


@pytest.mark.parametrize("fallback, images", [(True, [["image", "200", "200"], ["smask", "200", "200"]]),
                                              (False, [])])
def test_drawings_that_need_pixels_fall_back_to_one_png_on_request(tmp_path, fallback, images):
    path = render(MARKERS, tmp_path, "ours", svg_raster_fallback=fallback)
    assert image_list(path) == images
    assert svg_suite.passes(picture(path), weasyprint_picture(MARKERS, tmp_path, "theirs"))
