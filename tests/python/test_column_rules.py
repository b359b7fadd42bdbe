"""Column rules are drawn only where a visible rule style is declared (the
initial column-rule-style is none), checked on page pixels (pdftoppm)."""
import subprocess

import pytest
from PIL import Image

import _miraloten
from engine_support import options

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PAGE = "@page { size: 200px 100px; margin: 0 } body { margin: 0; font: 10px 'DejaVu Sans' }"


def gap_pixels(declared, folder):
    """The pixels of the 20px gap between two 90px columns, at 96 dpi."""
    engine = _miraloten._dispatch(None, "PdfEngine.new", options(font_files=[DEJAVU]))
    html = (f'<div style="columns: 2; column-gap: 20px; height: 80px; {declared}">'
            + "<p>" + " ".join(["word"] * 60) + "</p></div>")
    pdf = _miraloten._dispatch(engine, "PdfEngine.render_pdf", [html, PAGE, None])
    (folder / "page.pdf").write_bytes(pdf)
    subprocess.run(["pdftoppm", "-r", "96", "-png", "-singlefile", str(folder / "page.pdf"), str(folder / "page")],
                   check=True)
    image = Image.open(folder / "page.png").convert("RGB")
    return [image.getpixel((x, y)) for x in range(92, 108) for y in range(5, 75)]


@pytest.mark.parametrize("declared, drawn", [
    ("", False),
    ("column-rule-width: 4px; column-rule-color: red", False),
    ("column-rule: none", False),
    ("column-rule: 2px hidden red", False),
    ("column-rule: 2px solid red", True),
    ("column-rule-style: dashed; column-rule-color: red", True),
])
def test_a_rule_needs_a_visible_declared_style(declared, drawn, tmp_path):
    pixels = gap_pixels(declared, tmp_path)
    if drawn:
        assert [p for p in pixels if p[0] > 200 and p[1] < 80 and p[2] < 80]
    else:
        assert all(p == (255, 255, 255) for p in pixels)
