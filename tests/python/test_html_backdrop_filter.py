"""backdrop-filter in the engine's page images: what is painted behind the box
is filtered in place, under the box's shape only; the box's own painting
comes over it. The PDF draws no backdrop filter (poppler shows the page
unfiltered)."""
import io
import subprocess

import pytest
from PIL import Image

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch

RED, GREY, BLUE = (255, 0, 0), (54, 54, 54), (0, 0, 255)


def document(glass, extra=""):
    # A 200 x 200 px red page; the glass box spans 60..140 px both ways.
    return (f"<style>@page {{ size: 200px 200px; margin: 0 }} body {{ margin: 0; background: rgb(255, 0, 0) }}"
            f" .glass {{ position: absolute; left: 60px; top: 60px; width: 80px; height: 80px; {glass} }}"
            f" {extra}</style><div class='under'></div><div class='glass'></div>")


def page_image(html):
    e = dispatch(None, "PdfEngine.new", options())
    return Image.open(io.BytesIO(dispatch(e, "PdfEngine.render_image_pages", [html, "", 96])[0])).convert("RGB")


def test_greyed_under_the_box_only_and_not_in_the_pdf(tmp_path):
    html = document("backdrop-filter: grayscale(1)")
    image = page_image(html)
    for inside in [(60, 60), (100, 100), (139, 139)]:
        assert image.getpixel(inside) == GREY
    for outside in [(59, 100), (140, 100), (100, 59), (100, 140), (10, 10)]:
        assert image.getpixel(outside) == RED
    e = dispatch(None, "PdfEngine.new", options())
    path = tmp_path / "doc.pdf"
    path.write_bytes(dispatch(e, "PdfEngine.render_pdf", [html, "", None]))
    subprocess.run(["qpdf", "--check", str(path)], check=True, capture_output=True)
    subprocess.run(["pdftoppm", "-r", "96", "-png", "-singlefile", str(path), str(tmp_path / "ref")], check=True)
    assert Image.open(tmp_path / "ref.png").convert("RGB").getpixel((100, 100)) == RED


@pytest.mark.parametrize("glass, probes", [
    # The rounded shape: a circle leaves the box's corners red.
    ("backdrop-filter: grayscale(1); border-radius: 40px", {(100, 100): GREY, (61, 61): RED, (70, 70): RED}),
    # The filter's opacity mixes the filtered colour in by half.
    ("backdrop-filter: grayscale(1) opacity(0.5)", {(100, 100): (155, 27, 27)}),
    # The box's own half-transparent background comes over the filtered backdrop.
    ("backdrop-filter: grayscale(1); background: rgba(0, 0, 255, 0.5)", {(100, 100): (27, 27, 155)}),
    # A transform turns the shape: the corners of the unturned box stay red.
    ("backdrop-filter: grayscale(1); transform: rotate(45deg)",
     {(100, 100): GREY, (100, 50): GREY, (62, 62): RED, (100, 40): RED}),
    # A drop shadow falls outside the box; inside, the box's backdrop covers it.
    ("backdrop-filter: drop-shadow(10px 10px 0 black)",
     {(145, 145): (0, 0, 0), (100, 100): RED, (155, 155): RED, (50, 50): RED}),
    # Hostile sizes are bounded and draw what they can.
    ("backdrop-filter: invert(1) blur(1e9px) drop-shadow(1e9px 0 1e9px black)",
     {(100, 100): (0, 255, 255), (30, 30): RED}),
])
def test_shape_opacity_order_transform_and_shadows(glass, probes):
    image = page_image(document(glass))
    assert {p: image.getpixel(p) for p in probes} == probes


def test_blur_mixes_across_a_seam_inside_the_box_only():
    image = page_image(document("backdrop-filter: blur(4px)",
                                ".under { position: absolute; left: 100px; width: 100px; height: 200px; background: blue }"))
    left, right = image.getpixel((99, 100)), image.getpixel((100, 100))
    assert left[0] > left[2] > 60 and right[2] > right[0] > 60 and left[1] == right[1] == 0
    # Away from the seam and outside the box nothing changes.
    assert image.getpixel((70, 100)) == RED and image.getpixel((130, 100)) == BLUE
    assert image.getpixel((99, 50)) == RED and image.getpixel((100, 150)) == BLUE
