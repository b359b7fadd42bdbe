"""Box decorations through render_pdf against WeasyPrint's PDF of the same
HTML, both pages rasterised by pdftoppm at 96 dpi: backgrounds (colours,
clips, gradient and image layers with sizes, positions and repeats), borders
of the styles drawn alike, radii, box shadows, outlines, clip paths,
transforms and object-fit. A case passes when under 1% of its box's pixels
differ by more than 48 in a channel from every pixel of the other page
within one pixel: our pages are pulled in by 4e-8 about their top edge,
which moves clip and image edges that lie exactly on a pixel boundary by one
pixel in poppler. Every file of ours also passes `qpdf --check`.

WeasyPrint ignores clip-path, so those cases give it the shape the clip
leaves (a rounded box, an inline SVG polygon).

Known departures, listed here and not compared:
- groove, ridge, inset and outset borders: our two shades of the colour
  differ from WeasyPrint's;
- dashed and dotted borders: our dash and gap lengths and their fitting to
  the side differ;
- double outlines of a box without radii: ours get round outer corners
  (those of an outward offset of a square corner);
- space and round image repeats: we draw the tiles as one image rasterised
  at 72 dpi, which blurs at 96 dpi;
- a no-repeat gradient layer smaller than its box: WeasyPrint spreads the
  gradient over the whole box;
- repeating linear gradients: WeasyPrint's period runs long (bands of
  30.25 px for 30 px), so its band edges drift from ours; repeating radial
  ones differ by half a pixel at the ring edges;
- sharp inset shadows of square or evenly rounded boxes: ours are four bands
  (a square hole), and the spread band stays on the side the offset points
  to;
- outlines of rounded boxes: ours follow the radii, WeasyPrint's are square;
- border colours meeting at a rounded corner: the split lies at another
  angle;
- borders thinner than a pixel: ours keep a whole pixel, WeasyPrint's are
  half-covered grey;
- stops with two positions: WeasyPrint paints no gradient; images scaled up
  (object-fit: fill of a small image): WeasyPrint's are interpolated.
"""
import base64
import io
import subprocess

import numpy as np
import pytest
from PIL import Image

import _miraloten
from engine_support import options

weasyprint = pytest.importorskip("weasyprint")
dispatch = _miraloten._dispatch

PAGE = "@page { size: 240px 160px; margin: 0 } html, body { margin: 0; padding: 0 } "
BOX = ".b { margin: 20px; width: 120px; height: 70px; "
DIV = "<div class=b></div>"


def quadrants(w, h):
    """A PNG data URI of four flat quadrants."""
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (255 * (x < w // 2), 255 * (y < h // 2), 160)
    out = io.BytesIO()
    im.save(out, "PNG")
    return "data:image/png;base64," + base64.b64encode(out.getvalue()).decode()


TILE = quadrants(20, 16)
PHOTO = quadrants(100, 60)

# name: (html, css of the box, [html for WeasyPrint when it differs]).
CASES = {
    "solid": (DIV, "border: 6px solid #236"),
    "solid-sides": (DIV, "border-style: solid; border-width: 4px 8px 12px 2px; border-color: red green blue orange"),
    "double": (DIV, "border: 12px double #236"),
    "radius": (DIV, "background: #c33; border-radius: 20px"),
    "radius-border": (DIV, "background: #fc3; border: 5px solid #236; border-radius: 25px 10px"),
    "radius-elliptic": (DIV, "background: #3a3; border-radius: 50% / 30%"),
    "radius-overlap": (DIV, "background: #33c; border-radius: 80px 10px 80px 10px"),
    "radius-double": (DIV, "border: 9px double #236; border-radius: 18px"),
    "radius-percent": (DIV, "background: #c33; border-radius: 20% 40%"),
    "radius-clip-content": (DIV, "background: #c33; border: 10px solid rgba(0,0,0,.3); padding: 4px; "
                                 "border-radius: 25px; background-clip: content-box"),
    "radius-image": (DIV, f"background: url({PHOTO}) no-repeat center / cover; border-radius: 30px"),
    "radius-thick": (DIV, "border: 20px solid #036; border-radius: 25px; background: #fc3"),
    "radius-elliptic-border": (DIV, "border: 6px solid #036; border-radius: 60px / 20px"),
    "transparent-border": (DIV, "background: #c33; border: 10px dashed transparent; border-radius: 20px; "
                                "background-clip: padding-box"),
    "double-sides": (DIV, "border-style: double; border-width: 9px 15px 6px 12px; border-color: #036"),
    "double-radius": (DIV, "border: 12px double #036; border-radius: 30px 10px"),
    "clip-padding": (DIV, "background: #c33; padding: 5px; border: 6px solid rgba(0,0,80,.5); "
                          "background-clip: padding-box"),
    "clip-content": (DIV, "padding: 10px; border: 5px solid #236; background-color: #c33; "
                          "background-clip: content-box"),
    "shadow": (DIV, "background: #fff; border: 1px solid #000; box-shadow: 8px 6px 0 2px #888"),
    "shadow-radius": (DIV, "background: #fff; border-radius: 12px; box-shadow: -6px 4px 0 3px #468"),
    "shadow-blur": (DIV, "background: #fff; box-shadow: 4px 4px 10px #333"),
    "shadow-spread-blur": (DIV, "background: #fc3; border-radius: 10px; box-shadow: 0 0 6px 4px #36c"),
    "shadow-negative-spread": (DIV, "background: #fff; border: 1px solid #000; box-shadow: 0 12px 0 -4px #468"),
    "shadow-big-radius": (DIV, "background: #fc3; border-radius: 35px; box-shadow: 6px 6px 0 4px #468"),
    "shadows": (DIV, "background: #fff; box-shadow: 5px 5px 0 #f00, -5px -5px 0 #00f"),
    "shadow-inset": (DIV, "background: #fc3; box-shadow: inset 6px 6px 0 #a00"),
    "outline": (DIV, "background: #ddd; outline: 3px solid #c00; outline-offset: 4px"),
    "linear": (DIV, "background: linear-gradient(red, blue)"),
    "linear-angle": (DIV, "background: linear-gradient(45deg, yellow, green 40%, navy)"),
    "linear-hard-edge": (DIV, "background: linear-gradient(90deg, red 10px, white 10px, white 20px, blue)"),
    "linear-radius": (DIV, "background: linear-gradient(to right, #f80, #08f); border-radius: 16px"),
    # The page shares the box's colour: our top clip edge may take the row above (see above).
    "linear-translucent": (DIV, "background: linear-gradient(rgba(255,0,0,.5), transparent), #39c } "
                                "html { background: #39c"),
    "radial": (DIV, "background: radial-gradient(circle, red, blue)"),
    "radial-ellipse": (DIV, "background: radial-gradient(closest-side, white, #333)"),
    "radial-farthest": (DIV, "background: radial-gradient(circle farthest-corner at 20px 30px, #fff, #000)"),
    "radial-sized": (DIV, "background: radial-gradient(ellipse 40px 20px at 70% 40%, #f00, #ff0 50%, #00f)"),
    "radial-closest-corner": (DIV, "background: radial-gradient(closest-corner at 30% 30%, #fff, #036)"),
    "gradient-tiles": (DIV, "background: linear-gradient(red, blue) 0 0 / 30px 25px"),
    "image-position-size": (DIV, f"background: url({TILE}) no-repeat 30px 10px / 40px 32px"),
    "image-repeat": (DIV, f"background: url({TILE}) 5px 7px"),
    "image-repeat-x": (DIV, f"background: url({TILE}) repeat-x right 3px bottom 4px"),
    "image-edge-offsets": (DIV, f"background: url({TILE}) no-repeat right 10px bottom 5px"),
    "image-percent": (DIV, f"background: url({TILE}) no-repeat 75% 25%"),
    "image-size-percent": (DIV, f"background: url({TILE}) no-repeat 0 0 / 50% auto"),
    "image-repeat-y": (DIV, f"background: url({TILE}) repeat-y 50% 0"),
    "layers": (DIV, f"background: url({TILE}) no-repeat 10px 10px, linear-gradient(90deg, #fc0, #0cf)"),
    "image-cover": (DIV, f"background: url({PHOTO}) no-repeat center / cover"),
    "image-contain": (DIV, f"background: url({PHOTO}) no-repeat right bottom / contain; background-color: #ddd"),
    "image-origin-content": (DIV, f"padding: 10px; border: 5px solid #236; background: url({TILE}) no-repeat "
                                  "content-box"),
    "clip-path-circle": (DIV, "background: #c33; clip-path: circle(30px at 60px 35px)",
                         "<div style='position: absolute; left: 50px; top: 25px; width: 60px; height: 60px; "
                         "border-radius: 50%; background: #c33'></div>"),
    "clip-path-inset": (DIV, "background: #c33; clip-path: inset(10px 20px round 8px)",
                        "<div style='position: absolute; left: 40px; top: 30px; width: 80px; height: 50px; "
                        "border-radius: 8px; background: #c33'></div>"),
    "clip-path-polygon": (DIV, "background: #c33; clip-path: polygon(0 0, 100% 0, 50% 100%)",
                          "<svg style='position: absolute; left: 20px; top: 20px' width='120' height='70'>"
                          "<polygon points='0,0 120,0 60,70' fill='#c33'/></svg>"),
    "transform-rotate": (DIV, "background: #c33; transform: rotate(20deg)"),
    "transform-scale": (DIV, "background: #3a3; transform: translate(10px, 5px) scale(0.6, 0.8)"),
    "transform-skew": (DIV, "background: #88e; transform: skewX(15deg)"),
    "transform-origin": (DIV, "background: #c33; transform: rotate(10deg); transform-origin: 0 0"),
    "transform-matrix": (DIV, "background: #3a3; transform: matrix(0.9, 0.2, -0.1, 0.8, 5, 3)"),
    "opacity": (DIV, "background: #c33; opacity: 0.5; border: 6px solid #036"),
    "object-fit-cover": (f"<img class=b src='{PHOTO}'>", "display: block; object-fit: cover"),
    "object-fit-contain": (f"<img class=b src='{PHOTO}'>", "display: block; object-fit: contain; background: #ddd"),
    "object-position": (f"<img class=b src='{PHOTO}'>", "display: block; object-fit: contain; "
                                                         "object-position: 0 100%; background: #ddd"),
    "object-fit-none": (f"<img class=b src='{TILE}'>", "display: block; object-fit: none; object-position: 10px 20px"),
}
# Every case draws within 20 px of the 120 x 70 box (shadows, outlines,
# transforms): the share of pixels off is taken over the box.
BOX_PIXELS = 120 * 70


def ours(html, css, path):
    engine = dispatch(None, "PdfEngine.new", options())
    path.write_bytes(dispatch(engine, "PdfEngine.render_pdf", [html, PAGE + css, None]))
    return path


def theirs(html, css, path):
    weasyprint.HTML(string=html).write_pdf(path, stylesheets=[weasyprint.CSS(string=PAGE + css)])
    return path


def pixels(pdf):
    subprocess.run(["pdftoppm", "-r", "96", "-png", "-singlefile", str(pdf), str(pdf.with_suffix(""))], check=True)
    return np.asarray(Image.open(pdf.with_suffix(".png")).convert("RGB")).astype(np.int16)


def off_pixels(a, b, limit=48):
    """Pixels of a farther than `limit` in some channel from every pixel of b within one pixel."""
    h, w, _ = a.shape
    padded = np.pad(b, ((1, 1), (1, 1), (0, 0)), mode="edge")
    near = np.zeros((h, w), dtype=bool)
    for dy in range(3):
        for dx in range(3):
            near |= np.abs(a - padded[dy:dy + h, dx:dx + w]).max(axis=2) <= limit
    return ~near


@pytest.mark.parametrize("name", CASES)
def test_box_paints_like_weasyprint(tmp_path, name):
    html, css, *other = CASES[name]
    css = BOX + css + " }"
    mine = ours(html, css, tmp_path / "ours.pdf")
    check = subprocess.run(["qpdf", "--check", str(mine)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    a = pixels(mine)
    b = pixels(theirs(other[0] if other else html, "" if other else css, tmp_path / "theirs.pdf"))
    assert a.shape == b.shape
    off = int((off_pixels(a, b) | off_pixels(b, a)).sum())
    assert off / BOX_PIXELS < 0.01, f"{name}: {off} pixels off ({100 * off / BOX_PIXELS:.2f}% of the box)"


# Table boxes paint their own background, borders and padding around plain
# content, table cells or rows, and shrink to that content.
INNER = "<div style='width: 50px; height: 20px; background: #c33'></div>"
TABLE_BOXES = {
    "plain-content": f"<div class=t>{INNER}</div>",
    "plain-content-relative": f"<div class=t style='position: relative'>{INNER}</div>",
    "cell-child": f"<div class=t><div style='display: table-cell'>{INNER}</div></div>",
    "table-element": f"<table class=t><tr><td>{INNER}</td></tr></table>",
}


@pytest.mark.parametrize("name", TABLE_BOXES)
def test_table_boxes_paint_like_weasyprint(tmp_path, name):
    css = (".t { display: table; margin: 10px; background: #9cf; border-top: 3px solid #236; padding: 6px } "
           "table { border-spacing: 4px } td { padding: 2px }")
    html = TABLE_BOXES[name]
    a, b = pixels(ours(html, css, tmp_path / "ours.pdf")), pixels(theirs(html, css, tmp_path / "theirs.pdf"))
    assert (a != 255).any() and a.shape == b.shape
    background = (np.abs(a - np.array([0x99, 0xCC, 0xFF])).max(axis=2) <= 8).sum()
    assert background > 300, f"{name}: no background"
    off = int((off_pixels(a, b) | off_pixels(b, a)).sum())
    assert off <= 20, f"{name}: {off} pixels off"
