"""Pictures named by a document: bundle assets, relative and absolute paths
and file:// URIs drawn by <img>, CSS backgrounds, list-style-image and
border-image, in PDFs and page images alike; SVG assets declared as such;
and hostile references (missing files, directories, huge files,
thousands of layers, nested markers) ending in a PDF or a clear
error with bounded time and memory. WeasyPrint places the pictures for
reference; pdfimages and qpdf read the PDFs."""
import io
import json
import os
import subprocess
import sys

import pytest
from PIL import Image

import _miraloten
from engine_support import options

d = _miraloten._dispatch
BLUE = (40, 110, 190)


def engine(bundle_files=()):
    e = d(None, "PdfEngine.new", options())
    if bundle_files:
        b = d(None, "AssetBundle.new", [])
        for path, kind, name in bundle_files:
            d(b, "AssetBundle.add_file", [str(path), kind, name, False, False])
        d(e, "PdfEngine.register_bundle", [b])
    return e


def pdf_pixels(pdf, tmp_path, name="out", dpi=96):
    path = tmp_path / f"{name}.pdf"
    path.write_bytes(pdf)
    subprocess.run(["pdftoppm", "-r", str(dpi), "-png", "-singlefile", str(path), str(tmp_path / name)], check=True)
    return Image.open(tmp_path / f"{name}.png").convert("RGB")


def image_objects(pdf, tmp_path):
    path = tmp_path / "objects.pdf"
    path.write_bytes(pdf)
    out = subprocess.run(["pdfimages", "-list", str(path)], capture_output=True, text=True, check=True).stdout
    rows = [line.split() for line in out.splitlines()[2:] if line.strip()]
    return {(int(r[3]), int(r[4]), int(r[10])) for r in rows}, len(rows)  # (width, height, object id), draws


def qpdf_clean(pdf, tmp_path):
    path = tmp_path / "check.pdf"
    path.write_bytes(pdf)
    run = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    return run.returncode == 0 and "No syntax or stream encoding errors" in run.stdout


def boxes(im, colour, bands):
    """The bounding box (left, top, right, bottom) of `colour` within each
    band of rows (top, bottom)."""
    px = im.load()
    out = []
    for top, bottom in bands:
        hits = [(x, y) for y in range(top, min(bottom, im.height)) for x in range(im.width)
                if all(abs(a - b) <= 12 for a, b in zip(px[x, y][:3], colour))]
        out.append((min(x for x, _ in hits), min(y for _, y in hits), max(x for x, _ in hits) + 1,
                    max(y for _, y in hits) + 1) if hits else None)
    return out


@pytest.fixture(scope="module")
def picture(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pictures")
    Image.new("RGB", (40, 20), BLUE).save(folder / "pic.png")
    return folder


# One picture three times: an image, a background placed inside its box and
# a list marker; the bands hold the image and the background.
PAGE = """<style>@page {{ size: 200px 200px; margin: 0 }} body {{ margin: 0 }}
img {{ display: block }} div {{ height: 40px; background: url({ref}) no-repeat 30px 10px }}
ul {{ margin: 0; padding-left: 100px; list-style-image: url({ref}) }}</style>
<img src="{ref}"><div></div><ul><li>item</li></ul>"""
BANDS = [(0, 20), (20, 55)]


@pytest.fixture(scope="module")
def weasyprint_boxes(picture, tmp_path_factory):
    weasyprint = pytest.importorskip("weasyprint")
    folder = tmp_path_factory.mktemp("weasyprint")
    pdf = weasyprint.HTML(string=PAGE.format(ref="pic.png"), base_url=str(picture) + "/").write_pdf()
    return boxes(pdf_pixels(pdf, folder), BLUE, BANDS)


@pytest.mark.parametrize("how", ["relative", "absolute", "file_uri", "bundle"])
def test_pictures_are_drawn_where_weasyprint_puts_them(how, picture, weasyprint_boxes, tmp_path, monkeypatch):
    monkeypatch.chdir(picture)
    ref = {"relative": "pic.png", "absolute": str(picture / "pic.png"), "file_uri": (picture / "pic.png").as_uri(),
           "bundle": "pic.png"}[how]
    bundle = [(picture / "pic.png", "image", "pic.png")] if how == "bundle" else ()
    if how == "bundle":
        monkeypatch.chdir(tmp_path)  # the file is not beside the document: only the bundle has it
    e = engine(bundle)
    html = PAGE.format(ref=ref)
    pdf = d(e, "PdfEngine.render_pdf", [html, "", None])
    objects, draws = image_objects(pdf, tmp_path)
    assert len(objects) == 1 and draws == 3 and {(w, h) for w, h, _ in objects} == {(40, 20)}
    assert qpdf_clean(pdf, tmp_path)
    page_image = Image.open(io.BytesIO(d(e, "PdfEngine.render_image_pages", [html, "", 96])[0])).convert("RGB")
    for im in (pdf_pixels(pdf, tmp_path), page_image):
        got = boxes(im, BLUE, BANDS)
        for ours, theirs in zip(got, weasyprint_boxes):
            assert ours and all(abs(a - b) <= 1 for a, b in zip(ours, theirs)), (got, weasyprint_boxes)
        marker = boxes(im, BLUE, [(55, 200)])[0]
        assert marker and marker[2] <= 100  # the list marker, left of the item's content


def test_one_picture_named_many_ways_is_one_image_object(picture, tmp_path, monkeypatch):
    # Relative, dotted, absolute, file:// and bundle names of one file, as
    # images and backgrounds: one image object, drawn at every use.
    monkeypatch.chdir(picture)
    refs = ["pic.png", "./pic.png", str(picture / "pic.png"), (picture / "pic.png").as_uri(), "bundled.png"]
    html = "".join(f'<img src="{r}" style="display: block"><div style="height: 20px; background: url({r}) no-repeat">'
                   "</div>" for r in refs)
    pdf = d(engine([(picture / "pic.png", "image", "bundled.png")]), "PdfEngine.render_pdf", [html, "", None])
    objects, draws = image_objects(pdf, tmp_path)
    assert len(objects) == 1 and draws == 2 * len(refs)


RED = (200, 30, 30)


@pytest.mark.parametrize("bundled", [False, True])
def test_border_image_from_a_file_or_a_bundle(bundled, tmp_path, monkeypatch):
    # A blue frame 5 px wide around red: the frame becomes the border ring,
    # the red middle fills the padding box.
    folder = tmp_path / "pictures"
    folder.mkdir()
    frame = Image.new("RGB", (30, 30), BLUE)
    frame.paste(RED, (5, 5, 25, 25))
    frame.save(folder / "frame.png")
    monkeypatch.chdir(tmp_path if bundled else folder)
    html = ("<style>@page { size: 200px 200px; margin: 0 } body { margin: 0 }</style>"
            '<div style="width: 100px; height: 60px; border: 10px solid; border-image: url(frame.png) 5 fill"></div>')
    e = engine([(folder / "frame.png", "image", "frame.png")] if bundled else ())
    pdf = d(e, "PdfEngine.render_pdf", [html, "", None])
    assert qpdf_clean(pdf, tmp_path)
    page_image = Image.open(io.BytesIO(d(e, "PdfEngine.render_image_pages", [html, "", 96])[0])).convert("RGB")
    for im in (pdf_pixels(pdf, tmp_path), page_image):
        assert boxes(im, BLUE, [(0, 200)])[0] == (0, 0, 120, 80)
        red = boxes(im, RED, [(0, 200)])[0]
        assert red and all(abs(a - b) <= 1 for a, b in zip(red, (10, 10, 110, 70))), red


def square_corners(im, colour):
    """Top-left corners of the squares of `colour`: pixels of it with none
    above and none to the left."""
    px = im.load()
    hit = lambda x, y: 0 <= x < im.width and 0 <= y < im.height and all(
        abs(a - b) <= 40 for a, b in zip(px[x, y][:3], colour))
    return sorted((x, y) for y in range(im.height) for x in range(im.width)
                  if hit(x, y) and not hit(x - 1, y) and not hit(x, y - 1))


def test_tiled_svg_background_matches_weasyprint(tmp_path, monkeypatch):
    weasyprint = pytest.importorskip("weasyprint")
    (tmp_path / "tile.svg").write_text('<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">'
                                       '<rect x="5" y="5" width="10" height="10" fill="rgb(40,110,190)"/></svg>')
    monkeypatch.chdir(tmp_path)
    html = ("<style>@page { size: 120px 60px; margin: 0 } body { margin: 0 }</style>"
            '<div style="width: 100px; height: 40px; background: url(tile.svg)"></div>')
    expected = square_corners(pdf_pixels(weasyprint.HTML(string=html, base_url=str(tmp_path) + "/").write_pdf(),
                                         tmp_path, "weasyprint"), BLUE)
    assert len(expected) == 10
    e = engine()
    pdf = d(e, "PdfEngine.render_pdf", [html, "", None])
    assert qpdf_clean(pdf, tmp_path)
    page_image = Image.open(io.BytesIO(d(e, "PdfEngine.render_image_pages", [html, "", 96])[0])).convert("RGB")
    for im in (pdf_pixels(pdf, tmp_path), page_image):
        got = square_corners(im, BLUE)
        assert len(got) == len(expected) and all(
            abs(a - c) <= 1 and abs(b - e) <= 1 for (a, b), (c, e) in zip(got, expected)), (got, expected)


def test_a_tiled_dot_keeps_its_pixels(tmp_path, monkeypatch):
    # A 2x2 dot, red at the top left, tiled over a 6x2 box and drawn once
    # below as an image: read at the centres of CSS pixels.
    monkeypatch.chdir(tmp_path)
    dot = Image.new("RGB", (2, 2), (0, 0, 255))
    dot.putpixel((0, 0), (255, 0, 0))
    dot.save("dot.png")
    html = ("<style>@page { size: 6px 6px; margin: 0 } body { margin: 0 } div { height: 2px; background: url(dot.png) }"
            " img { display: block }</style><div></div><img src=\"dot.png\">")
    e = engine()
    pdf = d(e, "PdfEngine.render_pdf", [html, "", None])
    objects, draws = image_objects(pdf, tmp_path)
    assert len(objects) == 1 and draws == 4  # three tiles and the image, one object
    for im in (pdf_pixels(pdf, tmp_path, dpi=384),
               Image.open(io.BytesIO(d(e, "PdfEngine.render_image_pages", [html, "", 384])[0]))):
        px = im.convert("RGB").load()
        at = lambda x, y: tuple(round(c / 255) * 255 for c in px[x * 4 + 2, y * 4 + 2])
        assert [at(x, 0) for x in (0, 2, 4)] == [(255, 0, 0)] * 3 and at(0, 2) == (255, 0, 0)
        assert at(1, 0) == at(0, 1) == at(5, 1) == at(1, 3) == (0, 0, 255)


def test_thousands_of_layers_keep_the_topmost(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    Image.new("RGB", (4, 4), BLUE).save("a.png")
    Image.new("RGB", (8, 8), RED).save("b.png")
    layers = ", ".join(["url(b.png) no-repeat"] + ["url(a.png)"] * 10000)
    html = ("<style>@page { size: 200px 60px; margin: 0 } body { margin: 0 }</style>"
            f'<div style="height: 40px; background: {layers}"></div>')
    e = engine()
    pdf = d(e, "PdfEngine.render_pdf", [html, "", None])
    assert len(pdf) < 4 << 20 and qpdf_clean(pdf, tmp_path)
    page_image = Image.open(io.BytesIO(d(e, "PdfEngine.render_image_pages", [html, "", 96])[0])).convert("RGB")
    for im in (pdf_pixels(pdf, tmp_path), page_image):
        assert boxes(im, RED, [(0, 60)])[0] == (0, 0, 8, 8)
        assert boxes(im, BLUE, [(0, 60)])[0] == (0, 0, 200, 40)


def test_a_reference_that_resolves_to_nothing_is_reported_once(tmp_path, monkeypatch, capfd):
    monkeypatch.chdir(tmp_path)
    html = '<img src="missing.png"><div style="height: 20px; background: url(missing.png)"></div>'
    e = engine()
    pdf = d(e, "PdfEngine.render_pdf", [html, "", None])
    assert pdf.startswith(b"%PDF-") and image_objects(pdf, tmp_path)[1] == 0
    err = capfd.readouterr().err
    assert err.count("[miraloten][assets] image not found: missing.png: No such file or directory") == 1
    d(e, "PdfEngine.render_image_pages", [html, "", 72])
    assert capfd.readouterr().err.count("image not found: missing.png") == 1


SVG_LOGO = ('<svg xmlns="http://www.w3.org/2000/svg" width="72" height="48" viewBox="0 0 72 48">'
            '<rect width="72" height="48" fill="#005A9C"/></svg>')


@pytest.mark.parametrize("prefix", [
    '<?xml version="1.0" encoding="utf-8"?>\n', "\ufeff", "<!-- exported -->\n",
    '<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">\n'])
def test_an_asset_declared_svg_is_drawn_whatever_comes_before_the_root(prefix, tmp_path):
    logo = tmp_path / "logo"
    logo.write_text(prefix + SVG_LOGO, encoding="utf-8")
    e = engine([(logo, "svg", "13-logo")])
    html = ("<style>@page { size: 200px 100px; margin: 0 } body { margin: 0 }</style>"
            '<img src="13-logo" width="72" height="48" style="display: block">')
    pdf = d(e, "PdfEngine.render_pdf", [html, "", None])
    assert qpdf_clean(pdf, tmp_path)
    page_image = Image.open(io.BytesIO(d(e, "PdfEngine.render_image_pages", [html, "", 96])[0])).convert("RGB")
    for im in (pdf_pixels(pdf, tmp_path), page_image):
        assert boxes(im, (0, 0x5A, 0x9C), [(0, 100)])[0] == (0, 0, 72, 48)


def nested_markers(depth, instances=19):
    points = " ".join(["M0 0"] + ["L1 1"] * (instances + 1))
    markers = "".join(f'<marker id="m{i}" markerWidth="10" markerHeight="10"><path d="{points}" stroke="black" '
                      f'marker-mid="url(#m{i + 1})"/></marker>' for i in range(depth))
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">{markers}'
            f'<marker id="m{depth}"><path d="M0 0 L1 1" stroke="black"/></marker>'
            f'<path d="{points}" stroke="black" marker-mid="url(#m0)"/></svg>')


CHILD = r"""
import json, os, resource, sys
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
sys.path.insert(0, sys.argv[1])
import test_image_assets as t
d = t.d
case, folder = sys.argv[2], sys.argv[3]
os.chdir(folder)
bundle = []
if case == "missing":
    html = '<img src="nothing-here.png"><div style="height:9px;background:url(nothing-here.png)"></div>'
elif case == "directory":
    html = '<img src="."><img src="%s"><div style="height:9px;background:url(.)"></div>' % folder
elif case == "huge":
    with open("huge.png", "wb") as f:
        f.truncate(2 << 30)
    html = '<img src="huge.png"><div style="height:9px;background:url(huge.png)"></div>'
elif case == "device":
    html = ('<img src="/dev/zero"><img src="file:///dev/zero"><div style="height:9px;background:url(/dev/zero)"></div>'
            '<ul style="list-style-image:url(/dev/urandom)"><li>item</li></ul>')
elif case == "fifo":
    os.mkfifo("pipe.png")  # no writer: opening it must not wait for one
    html = '<img src="pipe.png"><div style="height:9px;background:url(pipe.png)"></div>'
elif case == "layers":
    t.Image.new("RGB", (4, 4), t.BLUE).save("a.png")
    html = '<div style="height:40px;background:%s"></div>' % ", ".join(["url(a.png)"] * 10000)
elif case == "markers_tiled":
    with open("m.svg", "w") as f:
        f.write(t.nested_markers(8))
    html = '<div style="height:1000px;background:url(m.svg) 0 0/10px"></div>'
elif case == "bundle_uses":
    # 2,000 uses of a 1 MB bundle picture: one copy of it, not one per use.
    t.Image.effect_noise((600, 600), 60).convert("RGB").save("big.png")
    bundle = [("big.png", "image", "big.png")]
    html = '<img src="big.png" width="8" height="8">' * 2000
elif case == "markers_5":
    with open("m.svg", "w") as f:
        f.write(t.nested_markers(5))
    bundle = [("m.svg", "svg", "m.svg")]
    html = '<img src="m.svg">'
else:
    html = "<div>" + t.nested_markers(8) + "</div>"
e = t.engine(bundle)
outcome = []
for op, arg in (("PdfEngine.render_pdf", None), ("PdfEngine.render_image_pages", 72)):
    try:
        out = d(e, op, [html, "", arg])
        outcome.append("pdf" if op.endswith("pdf") and out.startswith(b"%PDF-") else
                       "images" if isinstance(out, list) and out else "bad")
    except (ValueError, MemoryError) as err:
        outcome.append("error: " + str(err))
peak_kb = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:"))
print(json.dumps({"outcome": outcome, "rss_mb": peak_kb // 1024}))
"""


@pytest.mark.parametrize("case", ["missing", "directory", "huge", "device", "fifo", "layers",
                                  "markers_5", "markers_8", "markers_tiled", "bundle_uses"])
def test_hostile_references_end_in_a_pdf_with_bounded_memory(case, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", CHILD, os.path.dirname(__file__), case, str(tmp_path)], env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    result = json.loads(run.stdout.strip().splitlines()[-1])
    assert result["outcome"] == ["pdf", "images"], result
    assert result["rss_mb"] < 300, result
    if case in ("missing", "directory", "huge", "device", "fifo"):
        assert "[miraloten][assets] image not found:" in run.stderr


@pytest.fixture(scope="module")
def sized_pictures(tmp_path_factory):
    folder = tmp_path_factory.mktemp("sized")
    Image.new("RGB", (1200, 800), BLUE).save(folder / "big.png")
    Image.new("RGB", (40, 20), BLUE).save(folder / "small.png")
    return folder


# Percentages of an image's width, min-width and max-width are of its
# containing block, whatever the picture's own size.
@pytest.mark.parametrize("body", [
    "<img src=big.png style='max-width: 100%; height: auto'>",
    "<img src=big.png style='width: 100%'>",
    "<div style='width: 200px'><img src=big.png style='width: 100%'></div>",
    "<div style='width: 100px'><img src=small.png style='min-width: 100%'></div>",
    "<p>text <img src=big.png style='max-width: 100%'></p>",
    "<p>text <img src=small.png style='max-width: 100%'> text</p>",
])
def test_percentage_sizes_of_pictures_follow_their_containing_block(body, sized_pictures, tmp_path):
    weasyprint = pytest.importorskip("weasyprint")
    html = "<style>@page { size: 400px 600px; margin: 20px } body, p { margin: 0 }</style>" + body
    e = engine([(sized_pictures / n, "image", n) for n in ("big.png", "small.png")])
    ours = boxes(pdf_pixels(d(e, "PdfEngine.render_pdf", [html, "", None]), tmp_path, "ours"), BLUE, [(0, 600)])[0]
    peer = boxes(pdf_pixels(weasyprint.HTML(string=html, base_url=str(sized_pictures) + "/").write_pdf(), tmp_path,
                            "peer"), BLUE, [(0, 600)])[0]
    assert ours and peer
    # Same size; the line's text may place it a few pixels apart.
    assert abs((ours[2] - ours[0]) - (peer[2] - peer[0])) <= 2 and abs((ours[3] - ours[1]) - (peer[3] - peer[1])) <= 2
    assert ours[2] <= 381 and all(abs(a - b) <= 3 for a, b in zip(ours, peer)), (ours, peer)
