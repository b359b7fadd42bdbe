"""CSS filters naming "filter" elements written in the HTML: the program runs
when the filtered box is painted, in the PDF (a 300 DPI image, listed by
pdfimages and drawn by pdftoppm) and in the engine's own page images, whose
pixels librsvg's rendering of the same filter checks."""
import io
import subprocess

import pytest
from PIL import Image

import _miraloten
from engine_support import options

dispatch = _miraloten._dispatch

FILTERS = """<svg width="0" height="0" style="position:absolute">
<filter id="swap"><feColorMatrix type="matrix"
  values="0 0 1 0 0  0 1 0 0 0  1 0 0 0 0  0 0 0 1 0"/></filter>
<filter id="soft"><feGaussianBlur stdDeviation="8"/></filter>
<filter id="haloRing" x="-0.5" y="-0.5" width="2" height="2"><feMorphology operator="dilate" radius="10" result="fat"/>
  <feFlood flood-color="lime"/><feComposite operator="in" in2="fat"/></filter>
</svg>"""
BOX = "width:96px;height:96px;margin:48px;background:red"


def page(body, dpi=72):
    e = dispatch(None, "PdfEngine.new", options())
    html = f"<html><body style='margin:0'>{FILTERS}{body}</body></html>"
    pdf = dispatch(e, "PdfEngine.render_pdf", [html, "", None])
    ours = Image.open(io.BytesIO(dispatch(e, "PdfEngine.render_image_pages", [html, "", dpi])[0])).convert("RGB")
    return pdf, ours


def poppler(pdf, tmp_path, dpi=72):
    path = tmp_path / "doc.pdf"
    path.write_bytes(pdf)
    subprocess.run(["qpdf", "--check", str(path)], check=True, capture_output=True)
    subprocess.run(["pdftoppm", "-r", str(dpi), "-png", "-singlefile", str(path), str(tmp_path / "ref")], check=True)
    images = subprocess.run(["pdfimages", "-list", str(path)], check=True, capture_output=True, text=True).stdout
    rows = [line.split() for line in images.splitlines()[2:]]
    return Image.open(tmp_path / "ref.png").convert("RGB"), rows


def near(a, b, tolerance=6):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def test_colour_matrix_swaps_channels_in_the_pdf_and_the_page_image(tmp_path):
    pdf, ours = page(f"<div style='{BOX};filter:url(#swap)'></div>")
    ref, rows = poppler(pdf, tmp_path)
    # The filtered box reaches the PDF as one 300 DPI image (opaque: no mask).
    assert [(r[2], r[12], r[13]) for r in rows] == [("image", "300", "300")]
    for image in (ref, ours):
        assert near(image.getpixel((108, 108)), (0, 0, 255))  # red became blue
        assert image.getpixel((60, 60)) == (255, 255, 255)


def test_blur_and_morphology_spread_beyond_the_box(tmp_path):
    pdf, ours = page(f"<div style='{BOX};filter:url(#soft)'></div>"
                     f"<div style='{BOX};filter:url(#haloRing)'></div>")
    ref, rows = poppler(pdf, tmp_path)
    assert [r[2] for r in rows] == ["image", "smask", "image"]  # the dilated square is opaque
    # The page margin is 36 pt: box one spans 72..144 pt, the blur leaves its centre red and softens
    # both sides of its edge (6 pt deviation, clipped to the default region).
    for image in (ref, ours):
        assert near(image.getpixel((108, 108)), (255, 0, 0))
        outside, inside = image.getpixel((69, 108)), image.getpixel((75, 108))
        assert 255 > outside[1] > inside[1] > 0
        # Box two (72..144 pt across, 180..252 pt down): dilated by 7.5 pt and
        # flooded lime through the dilated alpha.
        assert near(image.getpixel((108, 216)), (0, 255, 0))
        assert near(image.getpixel((67, 216)), (0, 255, 0))
        assert image.getpixel((60, 216)) == (255, 255, 255)
    # Ours against poppler's drawing of the same PDF, whose 300 DPI image it
    # samples at other points of the blur's slope.
    assert all(near(ours.getpixel(p), ref.getpixel(p), 18) for p in [(69, 108), (75, 108), (108, 136), (146, 108)])


@pytest.mark.parametrize("reference", ["#missing", "#soft-not", "#box"])
def test_a_reference_to_no_filter_element_drops_the_filter(tmp_path, reference):
    pdf, ours = page(f"<div id='box' style='{BOX};filter:url({reference}) blur(4px)'></div>")
    ref, rows = poppler(pdf, tmp_path)
    assert rows == []  # no filtered form: the box paints as plain vector
    for image in (ref, ours):
        assert image.getpixel((73, 108)) == (255, 0, 0)
        assert image.getpixel((70, 108)) == (255, 255, 255)


# The same filter on a 100 x 100 px box: ours from HTML at 96 DPI, librsvg's
# from an SVG rect, both in linear light (the default) and in sRGB.
RSVG_CASES = {
    "saturate": '<feColorMatrix type="saturate" values="0.3"/>',
    "transfer": '<feComponentTransfer><feFuncR type="table" tableValues="0 0.2 1"/>'
                '<feFuncG type="gamma" amplitude="1.2" exponent="0.5"/>'
                '<feFuncB type="discrete" tableValues="0.1 0.6 0.9"/></feComponentTransfer>',
    "flood-in": '<feFlood flood-color="rgb(0,128,255)" flood-opacity="0.5"/><feComposite operator="in" in2="SourceGraphic"/>',
    "blur": '<feGaussianBlur stdDeviation="4"/>',
    "dilate": '<feMorphology operator="dilate" radius="3"/>',
    "offset": '<feOffset dx="5" dy="3"/>',
    "erode": '<feMorphology operator="erode" radius="4 2"/>',
    "matrix": '<feColorMatrix type="matrix" values="0.2 0.3 0.1 0 0.1  0.5 0.1 0.2 0 0  0.1 0.1 0.6 0 0.05  0 0 0 0.7 0"/>',
    "luminance": '<feColorMatrix type="luminanceToAlpha"/>',
    "named-merge": '<feOffset dx="8" dy="8" result="o"/><feFlood flood-color="lime"/><feComposite operator="in" in2="o" '
                   'result="g"/><feMerge><feMergeNode in="g"/><feMergeNode in="SourceGraphic"/></feMerge>',
    "multiply": '<feFlood flood-color="rgb(100,200,255)" result="f"/><feBlend mode="multiply" in="f" in2="SourceGraphic"/>',
    "screen": '<feFlood flood-color="rgb(100,200,255)" flood-opacity="0.5" result="f"/>'
              '<feBlend mode="screen" in="SourceGraphic" in2="f"/>',
}


@pytest.mark.parametrize("space", ["", 'color-interpolation-filters="sRGB"'])
@pytest.mark.parametrize("name", list(RSVG_CASES))
def test_primitives_match_librsvg(name, space):
    filt = f"<filter id='f' {space}>{RSVG_CASES[name]}</filter>"
    fill = "rgb(200,100,50)"
    e = dispatch(None, "PdfEngine.new", options())
    html = (f"<html><body style='margin:0'><svg width='0' height='0' style='position:absolute'>{filt}</svg>"
            f"<div style='width:100px;height:100px;background:{fill};filter:url(#f)'></div></body></html>")
    ours = Image.open(io.BytesIO(dispatch(e, "PdfEngine.render_image_pages", [html, "", 96])[0])).convert("RGB")
    svg = (f"<svg xmlns='http://www.w3.org/2000/svg' width='200' height='200'>{filt}<rect width='200' height='200' "
           f"fill='white'/><rect x='50' y='50' width='100' height='100' fill='{fill}' filter='url(#f)'/></svg>")
    png = subprocess.run(["rsvg-convert"], input=svg.encode(), capture_output=True, check=True).stdout
    theirs = Image.open(io.BytesIO(png)).convert("RGB")
    # The box starts at the 36 pt (48 px) page margin in ours, at 50 px in
    # theirs. The filter region reaches 10 px around it; librsvg rounds it one
    # pixel further out, so that ring is left out.
    worst = max(max(abs(a - b) for a, b in zip(ours.getpixel((48 + x, 48 + y)), theirs.getpixel((50 + x, 50 + y))))
                for y in range(-9, 110) for x in range(-9, 110))
    assert worst <= 6
